#include "ServerStrings.h"

#include "win32/Resources.h"

void declareServerStrings()
{
    static const platform::resources::StringTable strings{
        {IDS_SERVER_KEY, u"SOFTWARE\\ZELK\\2.0\\Server"},
        {IDS_SERVER_INI_FILES, u"Server_INI_Files"},
    };
}
