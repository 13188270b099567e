/*
 * Holds the program's texts in one table and hands them out by id as narrow strings. The loader
 * declares the table itself before each lookup, so its callers need no set-up call; code that
 * searches the resources directly must declare it first.
 */
#include "ServerStrings.h"

#include "win32/modules/Resources.h"

#include <vector>

void declareServerStrings()
{
    // A static local is built once, even when threads race for the first call, and stays until the
    // process ends. The text with %d needs a count formatted into it; its singular counterpart
    // takes none.
    static const platform::resources::StringTable strings{
        {IDS_SERVER_KEY, u"SOFTWARE\\ZELK\\2.0\\Server"},
        {IDS_SUPPRESS_SPLASH_SCREEN, u"SuppressSplashScreen"},
        {IDS_SUPPRESS_TRAY_ICON, u"SuppressTrayIcon"},
        {IDS_SUPPRESS_AUTO_SHUTDOWN, u"SuppressAutoShutdown"},
        {IDS_SUPPRESS_QUIT, u"SuppressQuit"},
        {IDS_SERVER_INI_FILES, u"Server_INI_Files"},
        {IDS_STOP_SERVER, u"&Stop ZELK Server"},
        {IDS_ABOUT, u"&About"},
        {IDS_FORCE_SHUTDOWN_TEXT,
         u"Forcing the shutdown of a ZELK Server with attached\nclients may cause ZELK client instability or\n"
         u"other unpredictable results.\n\nAre you sure you want to force the server to shutdown?"},
        {IDS_FORCE_SHUTDOWN_CAPTION, u"Force ZELK Server Shutdown"},
        {IDS_ACTIVE_CLIENTS, u"There are currently %d active clients connected to this ZELK Server. Please close all "
                             u"ZELK client applications before shutting down the server."},
        {IDS_CLIENTS_UNKNOWN,
         u"The ZELK Server was unable to determine if there\nare clients actively connected to this server.  If\n"
         u"there are connected clients, please close them\nbefore shutting down the server\n\nShutdown the Server?"},
        {IDS_SHUTDOWN_CAPTION, u"ZELK Server Shutdown..."},
        {IDS_TIP_STARTING, u"ZELK Server Starting ..."},
        {IDS_TIP_STOPPING, u"ZELK Server Stopping ..."},
        {IDS_AUTO_SERVER_SHUTDOWN, u"Auto Server Shutdown"},
        {IDS_OPEN_DATA_DIRECTORY, u"Open the data directory"},
        {IDS_AUTO_PORT_ADDITION, u"Auto Port Addition"},
        {IDS_ACTIVE_CLIENT, u"There is currently 1 active client connected to this ZELK Server. Please close all "
                            u"ZELK client applications before shutting down the server."},
    };
}

std::string loadServerString(UINT id, size_t bufferSize)
{
    declareServerStrings();
    // The extra character keeps the buffer from being empty when `bufferSize` is 0.
    std::vector<char> buffer(bufferSize + 1, '\0');
    // At most `bufferSize` - 1 characters are copied and a longer text is cut: with a size of 6,
    // "&About" comes back as "&Abou". The returned length leaves out the NUL.
    const int length = LoadStringA(nullptr, id, buffer.data(), static_cast<int>(bufferSize));
    return std::string(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
}
