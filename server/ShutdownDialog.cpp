/*
 * Runs the two modal dialogs that decide whether a stop with connected clients goes ahead. The
 * first lists the clients; its force button builds the second, whose constructor reads a per-user
 * registry switch, and opens it only when that switch leaves the confirmation on. A Yes writes the
 * switch back and lets the first dialog end as forced. Both constructors declare the server's
 * resources, which must happen before DoModal loads a template.
 */
#include "ShutdownDialog.h"

#include "ServerStrings.h"

#include "ui/Controls.h"
#include "ui/MessageBox.h"
#include "ui/Resources.h"
#include "win32/Unique.h"
#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"

#include <cstddef>
#include <string_view>

namespace {

constexpr const char* paramsKey = "SOFTWARE\\BREVANTA\\ZELK\\PARAMS";
constexpr const char* confirmValue = "ConfirmForceShutdown";
// The confirmation's texts are long: they load into buffers of their own size.
constexpr size_t confirmTextBuffer = 2600;

// The existing HKCU key of the switch, for reading and writing; null when it does not exist.
HKEY openParamsKey()
{
    HKEY key = nullptr;
    // Any failure, refused access included, counts as a missing key. The caller owns the handle
    // and closes it through UniqueRegKey.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, paramsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

std::string narrowName(BSTR name)
{
    // The length comes from the BSTR itself, not from a closing zero; a null name becomes an empty
    // one.
    return platform::toAnsi(name ? std::u16string_view(name, SysStringLen(name)) : std::u16string_view());
}

} // namespace

CShutdownDialog::CShutdownDialog(const char* text, const ShutdownClients* clients)
    : m_text(text ? text : ""), m_clients(clients)
{
    declareServerResources();
}

LRESULT CShutdownDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    SetDlgItemText(IDC_SHUTDOWN_TEXT, m_text.c_str());
    HWND list = GetDlgItem(IDC_CLIENT_LIST);
    RECT client{};
    ::GetClientRect(list, &client);
    // The first column gets two thirds and the second one third: a width of 302 gives 200 and 100,
    // with 2 pixels left over.
    const int third = (client.right - client.left) / 3;
    char clientColumn[] = "Client Name";
    char machineColumn[] = "Machine Name";
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = clientColumn;
    column.cx = third * 2;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = machineColumn;
    column.cx = third;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    if (m_clients) {
        int index = 0;
        for (const auto& entry : *m_clients) {
            std::string name = narrowName(entry->clientName.get());
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = index;
            item.pszText = name.data();
            // The list answers with the row it really used, and the machine name must go to that
            // row.
            const auto row = ::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            BSTR machine = entry->machineName.get();
            // A writable copy, since pszText is not const. It is sent as UTF-16 and so skips the
            // narrowing that the client name goes through.
            std::u16string machineText(machine ? std::u16string_view(machine, SysStringLen(machine)) : u"");
            LVITEMW sub{};
            sub.iSubItem = 1;
            sub.pszText = machineText.data();
            ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
            ++index;
        }
    }
    // The server's icon, as its tray shows it: the desktop shows the dialog as the server's.
    const HICON icon = LoadIconA(platform::resources::moduleOf(reinterpret_cast<const void*>(&declareServerResources)),
                                 MAKEINTRESOURCEA(IDI_SERVER));
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    MessageBeep(MB_ICONEXCLAMATION);
    return TRUE;
}

LRESULT CShutdownDialog::OnCancel(WORD, WORD, HWND, BOOL&)
{
    // Neither this code nor IDCANCEL equals shutdownForced, so the stop request leaves the server
    // running for both.
    EndDialog(IDOK);
    return 0;
}

LRESULT CShutdownDialog::OnClose(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

LRESULT CShutdownDialog::OnForceShutdown(WORD, WORD, HWND, BOOL&)
{
    ForceShutdownConfirmDlg confirm(
        platform::resources::moduleOf(reinterpret_cast<const void*>(&declareServerResources)));
    // With the confirmation off, the left side is already true and the second dialog never opens.
    if (!confirm.ConfirmationOn() || confirm.DoModal(::GetActiveWindow()) == IDOK) {
        EndDialog(shutdownForced);
    }
    return 0;
}

ForceShutdownConfirmDlg::ForceShutdownConfirmDlg(HINSTANCE instance) : m_instance(instance)
{
    declareServerResources();
    const platform::UniqueRegKey key(openParamsKey());
    // Without the key m_confirm keeps its default of true, so the user is asked.
    if (!key) {
        return;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // A value of more than four bytes makes the query fail, and one of another type is passed
    // over; both leave the default in place.
    if (RegQueryValueExA(key.get(), confirmValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD) {
        m_confirm = value != 0;
    }
}

LRESULT ForceShutdownConfirmDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    SetDlgItemText(IDC_SHUTDOWN_TEXT, loadServerString(IDS_FORCE_SHUTDOWN_TEXT, confirmTextBuffer).c_str());
    SetWindowText(loadServerString(IDS_FORCE_SHUTDOWN_CAPTION, confirmTextBuffer).c_str());
    // The box is the inverse of the switch: confirmation on means no tick.
    CheckDlgButton(IDC_DONT_ASK_AGAIN, m_confirm ? BST_UNCHECKED : BST_CHECKED);
    SetIcon(LoadIconA(m_instance, MAKEINTRESOURCEA(IDI_SERVER)), FALSE);
    MessageBeep(MB_ICONEXCLAMATION);
    return TRUE;
}

LRESULT ForceShutdownConfirmDlg::OnYes(WORD, WORD, HWND, BOOL&)
{
    const bool dontAsk = IsDlgButtonChecked(IDC_DONT_ASK_AGAIN) == BST_CHECKED;
    // The choice is stored only with a Yes; a No forgets a ticked box. Without the key nothing is
    // stored, but the Yes still counts.
    if (const platform::UniqueRegKey key(openParamsKey()); key) {
        const DWORD value = dontAsk ? 0 : 1;
        RegSetValueExA(key.get(), confirmValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    EndDialog(IDOK);
    return 0;
}

LRESULT ForceShutdownConfirmDlg::OnNo(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}
