// Resource numbers of ZelkEmmcFlash: the main dialog (template 102), the phone selection
// dialog (template 133) and their controls, and the program's icon. The templates are in
// DialogResources.cpp.
#pragma once

constexpr unsigned IDD_SAMPLEUSBSTORAGE_DIALOG = 102;
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDD_SELECT_PHONE = 133;

// Strings (DialogResources.cpp).
constexpr unsigned IDS_PORT_NOT_AVAILABLE = 100;
constexpr unsigned IDS_NO_DOWNLOAD_PHONE = 101;

constexpr int IDC_DEVICE_LIST = 1000;
constexpr int IDC_LOAD_RAW_PROGRAM = 1004;
constexpr int IDC_DOWNLOAD = 1005;
constexpr int IDC_CANCEL_OPERATION = 1006;
constexpr int IDC_ITEM_PROGRESS = 1007;
constexpr int IDC_COMBO_1009 = 1009;
constexpr int IDC_PANDRY = 1010;
constexpr int IDC_OVERALL_PROGRESS = 1012;
constexpr int IDC_STATUS_LOG = 1013;
constexpr int IDC_SEARCH_PATH1 = 1014;
constexpr int IDC_SEARCH_PATH2 = 1015;
constexpr int IDC_SEARCH_PATH3 = 1016;
constexpr int IDC_BROWSE_SEARCH_PATH2 = 1017;
constexpr int IDC_BROWSE_SEARCH_PATH3 = 1018;
constexpr int IDC_USE_SEARCH_PATH2 = 1019;
constexpr int IDC_USE_SEARCH_PATH3 = 1020;
constexpr int IDC_PORT_VIEW = 1023;
constexpr int IDC_FLASH_PROGRAMMER = 1024;
constexpr int IDC_BOOT_IMAGE = 1025;
constexpr int IDC_TRUSTED_MODE = 1026;
constexpr int IDC_PORT_LIST = 1027;
constexpr int IDC_ENTER_DOWNLOAD_MODE = 1028;
constexpr int IDC_NV_BACKUP = 1029;
constexpr int IDC_SPC = 1030;
constexpr int IDC_LOAD_PATCH = 1031;
constexpr int IDC_REPAIR = 1033;
constexpr int IDC_UPGRADE = 1034;
constexpr int IDC_LOAD_BUILD_CONTENTS = 1037;

// Keeps the templates in the program: the dialogs call it when they are made.
void LinkDialogResources();
