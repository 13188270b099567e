// The program's window resources: the two dialogs of the stop request (204 and 214), the icons
// (106: the program, the tray and the confirmation; 206: the shutdown dialog's warning) and
// the splash pictures (110, and 115 behind a right double click), all of our own making.
#pragma once

#include "win32/Types.h"

constexpr UINT IDI_SERVER = 106;
constexpr UINT IDB_SPLASH = 110;
constexpr UINT IDB_SECOND_SPLASH = 115;
constexpr UINT IDD_SHUTDOWN = 204;
constexpr UINT IDC_SHUTDOWN_TEXT = 205; // the static text of both dialogs
constexpr UINT IDI_SHUTDOWN_WARNING = 206;
constexpr UINT IDC_CLIENT_LIST = 207;
constexpr UINT IDC_FORCE_SHUTDOWN = 209;
constexpr UINT IDD_FORCE_SHUTDOWN_CONFIRM = 214;
constexpr UINT IDC_DONT_ASK_AGAIN = 215;

constexpr int splashWidth = 400;
constexpr int splashHeight = 275;

// Declares the resources, and the string table, as the program's (once; later calls do nothing).
void declareServerResources();
