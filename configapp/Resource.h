// Resource ids of ZelkConfigApp: its string table (ConfigAppStrings.cpp) and its windows.
#pragma once

// Status bar texts: the three count formats and the server's states.
#define IDS_PHONE_COUNT 10005
#define IDS_CLIENT_COUNT 10007
#define IDS_SERVER_RUNNING 10010
#define IDS_SERVER_HALTED 10011
#define IDS_SERVER_NOT_CONFIGURED 10014
#define IDS_SERVER_STARTING 32803
#define IDS_SERVER_STOPPING 32804
#define IDS_PORT_COUNT 32805

// The main dialog's status bar window.
#define IDC_STATUS_BAR 59393

// ---- The client-tool menu, the server properties dialog and the About box ----
#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128
#define IDD_SERVERPROPS 152
#define IDC_ABOUT_VERSION 1010
#define IDC_ABOUT_NOTICE 1011
#define IDC_ABOUT_TITLE 1012
#define IDC_SERVER_STATE 1028
#define IDC_SERVER_VERSION 1029
#define IDC_OBJECT_LIST 1030
#define IDS_ERROR_CAPTION 32800
// The client tools' commands: the first is also the template's "No Clients" entry.
#define ID_CLIENT_FIRST 32800
#define ID_CLIENT_LAST 32900
