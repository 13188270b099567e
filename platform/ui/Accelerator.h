// Keyboard accelerators and the message filter of modal loops.
//
// An accelerator table is a module's resource, declared the way its menus are:
//
//     static const platform::ui::AcceleratorResource accelerators{128, {{FVIRTKEY, VK_F5, 32780}}};
//
// LoadAccelerators answers the declared table (shared: it lives as long as its declaration;
// DestroyAcceleratorTable does nothing), and TranslateAccelerator turns a WM_KEYDOWN or
// WM_SYSKEYDOWN whose key and held modifiers (Shift, Ctrl, Alt) match an entry into WM_COMMAND
// (the entry's command, notification code 1) sent to the window.
//
// The modal loops of the window model (dialogs, message boxes, menus) offer each message to
// the thread's WH_MSGFILTER hooks before they handle it (code MSGF_DIALOGBOX, MSGF_MESSAGEBOX or
// MSGF_MENU, lParam the MSG): a hook that answers non-zero has taken it. This is how a modal
// main dialog translates its accelerators.
#pragma once

#include "ui/Resources.h"

#include "win32/windows/Message.h"

#include <vector>

struct HACCEL__;
using HACCEL = HACCEL__*;
struct HHOOK__;
using HHOOK = HHOOK__*;

constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

struct ACCEL {
    BYTE fVirt; // FVIRTKEY (only virtual keys are taken), with FSHIFT, FCONTROL, FALT
    WORD key;
    WORD cmd;
};

constexpr int WH_MSGFILTER = -1;
constexpr int MSGF_DIALOGBOX = 0;
constexpr int MSGF_MESSAGEBOX = 1;
constexpr int MSGF_MENU = 2;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

HACCEL LoadAcceleratorsA(HINSTANCE module, LPCSTR name);
HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name);
BOOL DestroyAcceleratorTable(HACCEL table);
// Non-zero when the message was an accelerator's key and the command was sent.
int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG message);
int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message);

// WH_MSGFILTER hooks of the calling thread (threadId 0 or the caller's own; others are
// refused with ERROR_INVALID_PARAMETER). Hooks run newest first.
HHOOK SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Runs the thread's message filters: TRUE when one took the message.
BOOL CallMsgFilterW(LPMSG message, int code);

namespace platform::ui {

class AcceleratorResource {
public:
    AcceleratorResource(UINT id, std::vector<ACCEL> entries);
    AcceleratorResource(HINSTANCE module, UINT id, std::vector<ACCEL> entries);
    ~AcceleratorResource();
    AcceleratorResource(const AcceleratorResource&) = delete;
    AcceleratorResource& operator=(const AcceleratorResource&) = delete;

    UINT id;
    std::vector<ACCEL> entries;
    HINSTANCE owner;
};

} // namespace platform::ui
