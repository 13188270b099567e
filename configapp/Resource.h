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

// ---- The application and its main dialog ----
#define IDP_OLE_INIT_FAILED 100
#define IDS_ABOUTBOX 101
#define IDD_TOVIKCONFIGAPP_DIALOG 102
// The main window's menu, accelerators and icon.
#define IDR_MAINFRAME 128
#define IDM_ABOUTBOX 0x0010
#define IDS_CONFIG_TITLE 10000
#define IDS_NO_SERVER_CONNECTED 10001
#define IDS_CONFIG_KEY 32601
#define IDS_WINDOWPOS_VALUE 32602
#define IDS_ACTIVEPAGE_VALUE 32603
#define IDS_PLACEMENT_KEY 32604
#define IDS_ERROR_CAPTION 32800
#define IDS_SERVER_NOT_FOUND 32802
#define IDS_TITLE_FORMAT 32806
// Server selectors (outside controls, hidden).
#define IDC_SERVER_COMBO 1021
#define IDC_SERVER_BUTTON 1022
// Commands.
#define ID_STOP_SERVER 32773
#define ID_FILE_EXIT 32774
#define ID_START_SERVER 32775
#define ID_SERVER_STATUS_CHANGED 32776
#define ID_SERVER_SHUTTING_DOWN 32777
#define ID_REFRESH 32780
#define ID_COUNTS_CHANGED 32781
#define ID_SERVER_PROPERTIES 32782
#define ID_IPSERVER_CHANGED 32783
#define ID_OPEN_LOG_DIRECTORY 32784
#define ID_CLIENT_FIRST 32800
#define ID_CLIENT_LAST 32900
#define ID_HELP_FINDER 57667
#define ID_CONTEXT_HELP 57669
#define ID_HELP 57670
#define ID_DEFAULT_HELP 57671
