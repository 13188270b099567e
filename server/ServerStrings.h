// The program's string table.
#pragma once

#include "win32/Types.h"

#include <cstddef>
#include <string>

constexpr UINT IDS_SERVER_KEY = 213;               // "SOFTWARE\ZELK\2.0\Server"
constexpr UINT IDS_SUPPRESS_SPLASH_SCREEN = 240;   // "SuppressSplashScreen"
constexpr UINT IDS_SUPPRESS_TRAY_ICON = 241;       // "SuppressTrayIcon"
constexpr UINT IDS_SUPPRESS_AUTO_SHUTDOWN = 242;   // "SuppressAutoShutdown"
constexpr UINT IDS_SUPPRESS_QUIT = 243;            // "SuppressQuit"
constexpr UINT IDS_SERVER_INI_FILES = 244;         // "Server_INI_Files"
constexpr UINT IDS_STOP_SERVER = 10001;            // "&Stop ZELK Server"
constexpr UINT IDS_ABOUT = 10002;                  // "&About"
constexpr UINT IDS_FORCE_SHUTDOWN_TEXT = 10003;    // the confirmation's question
constexpr UINT IDS_FORCE_SHUTDOWN_CAPTION = 10004; // "Force ZELK Server Shutdown"
constexpr UINT IDS_ACTIVE_CLIENTS = 10005;         // "There are currently %d active clients ..."
constexpr UINT IDS_CLIENTS_UNKNOWN = 10006;        // "The ZELK Server was unable to determine ..."
constexpr UINT IDS_SHUTDOWN_CAPTION = 10007;       // "ZELK Server Shutdown..."
constexpr UINT IDS_TIP_STARTING = 10008;           // "ZELK Server Starting ..."
constexpr UINT IDS_TIP_STOPPING = 10009;           // "ZELK Server Stopping ..."
constexpr UINT IDS_AUTO_SERVER_SHUTDOWN = 10010;   // "Auto Server Shutdown"
constexpr UINT IDS_OPEN_DATA_DIRECTORY = 10011;    // "Open the data directory"
constexpr UINT IDS_AUTO_PORT_ADDITION = 10012;     // "Auto Port Addition"
constexpr UINT IDS_ACTIVE_CLIENT = 10013; // "There is currently 1 active client ..."; 10005 is the text for more

// Declares the table as the program's (once; later calls do nothing).
void declareServerStrings();

// A string of the table, loaded (Windows-1252) into a buffer of `bufferSize` characters, its
// terminating NUL included; empty when the table lacks it.
std::string loadServerString(UINT id, size_t bufferSize = 256);
