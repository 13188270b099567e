// Resource numbers of the fuse dialog (template 135, menu 136) and of its address dialog
// (template 137). The templates are in PandryResources.cpp.
#pragma once

constexpr unsigned IDD_PANDRY = 135;
constexpr unsigned IDR_PANDRY_MENU = 136;
constexpr unsigned IDD_VELMAR_ADDRESS = 137;

// Dialog 135 (edit 1024 is the main dialog's IDC_FLASH_PROGRAMMER number as well).
constexpr int IDC_FUSE_ADD = 1006;
constexpr int IDC_FUSE_REMOVE = 1007;
constexpr int IDC_FUSE_BROWSE_PROGRAMMER = 1008;
constexpr int IDC_FUSE_PROGRAMMER = 1024;
constexpr int IDC_FUSE_WRITE = 1028;
constexpr int IDC_FUSE_READ = 1029;
constexpr int IDC_FUSE_SEND_IMAGE = 1030;
constexpr int IDC_FUSE_LIST = 1032;
constexpr int IDC_FUSE_STATUS = 1036;

// Menu 136.
constexpr unsigned ID_FUSE_OPEN_LIST = 32771;
constexpr unsigned ID_FUSE_SAVE_TEXT = 32775;
constexpr unsigned ID_FUSE_SAVE_C = 32776;
constexpr unsigned ID_FUSE_CLOSE = 57602;

// Dialog 137.
constexpr int IDC_VELMAR_ADDRESS = 1030;
constexpr int IDC_VELMAR_LSB = 1031;
constexpr int IDC_VELMAR_MSB = 1032;
constexpr int IDC_VELMAR_NAME = 1033;
constexpr int IDC_VELMAR_RAW = 1035;

// Keeps the templates in the program: the dialogs call it when they are made.
void LinkPandryResources();
