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
