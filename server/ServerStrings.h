// The program's string table.
#pragma once

#include "win32/Types.h"

constexpr UINT IDS_SERVER_KEY = 213;       // "SOFTWARE\ZELK\2.0\Server"
constexpr UINT IDS_SUPPRESS_SPLASH_SCREEN = 240; // "SuppressSplashScreen"
constexpr UINT IDS_SUPPRESS_TRAY_ICON = 241;     // "SuppressTrayIcon"
constexpr UINT IDS_SUPPRESS_AUTO_SHUTDOWN = 242; // "SuppressAutoShutdown"
constexpr UINT IDS_SUPPRESS_QUIT = 243;          // "SuppressQuit"
constexpr UINT IDS_SERVER_INI_FILES = 244; // "Server_INI_Files"
constexpr UINT IDS_TIP_STARTING = 10008;   // "ZELK Server Starting ..."
constexpr UINT IDS_TIP_STOPPING = 10009;   // "ZELK Server Stopping ..."

// Declares the table as the program's (once; later calls do nothing).
void declareServerStrings();
