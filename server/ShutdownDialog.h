// The dialogs of the stop request: the list of the connected clients (dialog 204), from which
// the user cancels or forces the shutdown, and the confirmation of a forced shutdown (dialog
// 214), which the user may switch off through the HKCU value "ConfirmForceShutdown" of
// "SOFTWARE\BREVANTA\ZELK\PARAMS" (an existing key only: it is never created).
#pragma once

#include "ServerResources.h"

#include "com/OwnedBstr.h"
#include "ui/atl/Window.h"

#include <memory>
#include <string>
#include <vector>

// A connected client as the list shows it: its name and its machine's, as it registered them.
struct ShutdownClient {
    Com::OwnedBstr clientName;
    Com::OwnedBstr machineName;
};
using ShutdownClients = std::vector<std::unique_ptr<ShutdownClient>>;

// The end code of a forced shutdown.
constexpr int shutdownForced = IDC_FORCE_SHUTDOWN;

class CShutdownDialog : public ATL::CAxDialogImpl<CShutdownDialog, ATL::CWindow> {
public:
    enum { IDD = IDD_SHUTDOWN };

    // The message text is copied; the clients stay the caller's and must outlive the dialog.
    CShutdownDialog(const char* text, const ShutdownClients* clients);

    BEGIN_MSG_MAP(CShutdownDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnCancel)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    COMMAND_ID_HANDLER(IDC_FORCE_SHUTDOWN, OnForceShutdown)
    END_MSG_MAP()

    // DoModal answers 1 (the Cancel button), 2 (Escape or the close box) or 209 (forced).

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    LRESULT OnClose(WORD, WORD, HWND, BOOL&);
    // Ends with 209 when the confirmation is switched off or answered Yes; otherwise the list
    // stays open.
    LRESULT OnForceShutdown(WORD, WORD, HWND, BOOL&);

    std::string m_text;
    const ShutdownClients* m_clients;
};

class ForceShutdownConfirmDlg : public ATL::CAxDialogImpl<ForceShutdownConfirmDlg, ATL::CWindow> {
public:
    enum { IDD = IDD_FORCE_SHUTDOWN_CONFIRM };

    // Reads the confirmation switch: on unless "ConfirmForceShutdown" is a DWORD 0.
    explicit ForceShutdownConfirmDlg(HINSTANCE instance);

    bool ConfirmationOn() const { return m_confirm; }

    BEGIN_MSG_MAP(ForceShutdownConfirmDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnYes)
    COMMAND_ID_HANDLER(IDCANCEL, OnNo)
    END_MSG_MAP()

    // DoModal answers 1 (Yes) or 2 (No, Escape, the close box).

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    // Stores the box's choice where the key exists (0 when ticked, else 1), then ends with 1.
    LRESULT OnYes(WORD, WORD, HWND, BOOL&);
    LRESULT OnNo(WORD, WORD, HWND, BOOL&);

    HINSTANCE m_instance;
    bool m_confirm = true;
};
