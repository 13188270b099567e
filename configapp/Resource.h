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

// The property sheet's pages: templates and controls.
#define IDD_ACTIVE_LOGS 106
#define IDD_ACTIVE_PHONES 107
#define IDD_PORTS 108
#define IDD_ACTIVE_CLIENTS 109
#define IDD_TOVIK_COMS 110
#define IDD_IP_SERVER 154
#define IDC_CLIENT_LIST 1008
#define IDC_PORT_CONFIG 1017
#define IDC_PHONE_LIST 1020
#define IDC_OBJECT_LIST 1027
#define IDC_ACCEPT_CONNECTIONS 1031
#define IDC_SERVER_NAME 1032
#define IDC_PORT_IN_USE 1034
#define IDC_SERVER_ADDRESS 1035
#define IDC_USE_PC_ADDRESS 1036
#define IDC_USE_GIVEN_ADDRESS 1037
#define IDC_IP_ADDRESS 1038
#define IDC_PORT_NUMBER 1039
#define IDC_USE_SYSTEM_PORT 1040
#define IDC_USE_GIVEN_PORT 1041
#define IDC_NAME_BY_ADDRESS 1042
#define IDC_NAME_BY_ADDRESS_AND_PORT 1043
// The main window's help command (opens the user guide).
#define ID_HELP 57670
// ---- The client-tool menu, the server properties dialog and the About box ----
#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128
#define IDD_SERVERPROPS 152
#define IDC_ABOUT_VERSION 1010
#define IDC_ABOUT_NOTICE 1011
#define IDC_ABOUT_TITLE 1012
#define IDC_SERVER_STATE 1028
#define IDC_SERVER_VERSION 1029
#define IDC_SERVER_OBJECT_LIST 1030
#define IDS_ERROR_CAPTION 32800
// The client tools' commands: the first is also the template's "No Clients" entry.
#define ID_CLIENT_FIRST 32800
#define ID_CLIENT_LAST 32900
// ---- The application and its main dialog ----
#define IDP_OLE_INIT_FAILED 100
#define IDS_ABOUTBOX 101
#define IDD_TOVIKCONFIGAPP_DIALOG 102
// The system menu's About entry (the menu, accelerators and icon are IDR_MAINFRAME).
#define IDM_ABOUTBOX 0x0010
#define IDS_CONFIG_TITLE 10000
#define IDS_NO_SERVER_CONNECTED 10001
#define IDS_CONFIG_KEY 32601
#define IDS_WINDOWPOS_VALUE 32602
#define IDS_ACTIVEPAGE_VALUE 32603
#define IDS_PLACEMENT_KEY 32604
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
// A run without a display: a list changed (its lines are written).
#define ID_LISTS_CHANGED 32785
#define ID_HELP_FINDER 57667
#define ID_CONTEXT_HELP 57669
#define ID_DEFAULT_HELP 57671
