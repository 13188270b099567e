// The message map of the main dialog the ConfigAppMain tests share (ConfigAppMainFixture.h).
#include "ConfigAppMainFixture.h"

namespace DesktopTest {

BEGIN_MESSAGE_MAP(RecordingConfigAppDlg, CTovikConfigAppDlg)
ON_COMMAND(ID_REFRESH, countRefresh)
END_MESSAGE_MAP()

} // namespace DesktopTest
