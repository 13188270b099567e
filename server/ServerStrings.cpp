#include "ServerStrings.h"

#include "win32/Resources.h"

void declareServerStrings()
{
    static const platform::resources::StringTable strings{
        {IDS_SERVER_KEY, u"SOFTWARE\\ZELK\\2.0\\Server"},
        {IDS_SUPPRESS_SPLASH_SCREEN, u"SuppressSplashScreen"},
        {IDS_SUPPRESS_TRAY_ICON, u"SuppressTrayIcon"},
        {IDS_SUPPRESS_AUTO_SHUTDOWN, u"SuppressAutoShutdown"},
        {IDS_SUPPRESS_QUIT, u"SuppressQuit"},
        {IDS_SERVER_INI_FILES, u"Server_INI_Files"},
        {IDS_TIP_STARTING, u"ZELK Server Starting ..."},
        {IDS_TIP_STOPPING, u"ZELK Server Stopping ..."},
    };
}
