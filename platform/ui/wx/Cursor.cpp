// The wait cursor: while the UI thread's cursor (SetCursor, so CWaitCursor and
// BeginWaitCursor/EndWaitCursor, which count their nesting in the model) is IDC_WAIT, the
// toolkit shows its busy cursor over every window. The model's cursor of another thread is not
// the desktop's.
#include "Renderer.h"

#include "ui/Resources.h"

#include "win32/process/Thread.h"

#include <wx/utils.h>

namespace platform::ui::wx {

void Renderer::cursorChanged(HCURSOR cursor)
{
    if (GetCurrentThreadId() != uiThread) {
        return;
    }
    const bool wait = cursor && cursor == LoadCursorW(nullptr, IDC_WAIT);
    if (wait && !busy) {
        wxBeginBusyCursor();
    } else if (!wait && busy) {
        wxEndBusyCursor();
    }
    busy = wait;
}

} // namespace platform::ui::wx
