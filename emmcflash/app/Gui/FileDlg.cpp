/*
 * Wraps the Windows common open and save dialogs around one OPENFILENAMEW record and a path
 * buffer, both from malloc and freed in the destructor. The constructor fills the record, doModal
 * shows the dialog, and GetPathName reads the path out of the record afterwards. While the dialog
 * is up, the hook may swap the buffer for a larger one, so the path has to be read through m_ofn
 * and not through a pointer kept from earlier.
 */
#include "Gui/FileDlg.h"

#include "Lang/Throw.h"
#include "Win32/Exception.h"

#include "ui/MessageBox.h"
#include "win32/LastError.h"
#include "win32/process/System.h"
#include "win32/windows/Window.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Gui {

namespace {

constexpr DWORD fileBufferCharacters = 520;
constexpr DWORD selectionReserve = 260;
constexpr char16_t propertyName[] = u"OFN";
constexpr int crtRangeError = 34; // ERANGE of the run-time library

} // namespace

FileDlg::FileDlg(const Lang::String& fileName, const Lang::String& filter, const Lang::String& defaultExtension)
    : m_defaultExtension(defaultExtension)
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) {
        LANG_THROW(Win32::Exception(GetLastError()));
    }
    const bool current = version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;

    m_ofn = static_cast<OPENFILENAMEW*>(std::malloc(sizeof(OPENFILENAMEW)));
    if (!m_ofn) {
        LANG_THROW(Lang::ErrnoException("malloc OPENFILENAMEW failed"));
    }
    std::memset(m_ofn, 0, sizeof(OPENFILENAMEW));
    // Systems before NT 5 take only the shorter, version 4 form of the record and refuse the full
    // size.
    m_ofn->lStructSize = current ? DWORD(sizeof(OPENFILENAMEW)) : OPENFILENAME_SIZE_VERSION_400W;
    m_ofn->hwndOwner = nullptr;
    m_ofn->lpstrDefExt = m_defaultExtension.c_str();
    m_ofn->lpfnHook = &FileDlg::HookProc;
    // The hook is static; this value is its way back to the object, handed over with
    // WM_INITDIALOG.
    m_ofn->lCustData = reinterpret_cast<LPARAM>(this);
    m_ofn->lpstrFile = static_cast<LPWSTR>(std::malloc(fileBufferCharacters * sizeof(WCHAR)));
    if (!m_ofn->lpstrFile) {
        std::free(m_ofn);
        LANG_THROW(Lang::ErrnoException("malloc OPENFILENAMEW failed"));
    }
    m_ofn->nMaxFile = fileBufferCharacters;
    // The terminator needs a place too: 519 characters still fit, 520 are refused. Both blocks are
    // freed by hand because a constructor that throws runs no destructor.
    if (fileName.size() >= fileBufferCharacters) {
        m_ofn->lpstrFile[0] = 0;
        std::free(m_ofn->lpstrFile);
        std::free(m_ofn);
        LANG_THROW(Lang::ErrnoException("wcscpy failure", crtRangeError));
    }
    std::copy(fileName.begin(), fileName.end(), m_ofn->lpstrFile);
    m_ofn->lpstrFile[fileName.size()] = 0;
    m_ofn->Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK;

    if (!filter.empty()) {
        m_filter.assign(filter.begin(), filter.end());
        // Windows wants texts that each end in NUL and an empty text as the list's end: "A|*.a"
        // becomes A, NUL, *.a, NUL, NUL. The record points into m_filter, so the vector must not
        // change afterwards.
        std::replace(m_filter.begin(), m_filter.end(), u'|', u'\0');
        m_filter.push_back(u'\0'); // the text's own end
        m_filter.push_back(u'\0');
        m_ofn->lpstrFilter = m_filter.data();
    }
}

FileDlg::~FileDlg()
{
    std::free(m_ofn->lpstrFile);
    std::free(m_ofn);
}

int FileDlg::doModal()
{
    m_ofn->lpstrTitle = m_title.empty() ? nullptr : m_title.c_str();
    if (!m_bOpenFileDialog) {
        m_ofn->Flags &= ~static_cast<DWORD>(OFN_FILEMUSTEXIST); // a save names a new file as well
    }
    const BOOL chosen = m_bOpenFileDialog ? GetOpenFileNameW(m_ofn) : GetSaveFileNameW(m_ofn);
    if (chosen) {
        return IDOK;
    }
    // Zero means that the user cancelled or closed the dialog; other values are errors of the
    // dialog itself.
    if (CommDlgExtendedError() == 0) {
        return IDCANCEL;
    }
    LANG_THROW(Lang::Exception("FileDlg failed to display"));
}

Lang::String FileDlg::GetPathName() const
{
    return Lang::String(m_ofn->lpstrFile);
}

UINT_PTR FileDlg::HookProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    // With OFN_EXPLORER the hook gets a child window. The property and the CDM messages belong to
    // its parent, the dialog proper.
    const HWND fileDialog = GetParent(dialog);
    if (message == WM_INITDIALOG) {
        const auto* record = reinterpret_cast<const OPENFILENAMEW*>(lParam);
        if (!SetPropW(fileDialog, propertyName, reinterpret_cast<HANDLE>(record->lCustData))) {
            MessageBoxW(dialog, u"SetProp Failed", u"ERROR", MB_OK);
        }
    } else if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_SELCHANGE) {
        auto* self = reinterpret_cast<FileDlg*>(GetPropW(fileDialog, propertyName));
        if (self) {
            // The selection's length, and the whole path's: on Linux a path may be far longer
            // than any selection of names, and the answer is the whole path.
            const LRESULT spec = SendMessageW(fileDialog, CDM_GETSPEC, 0, 0);
            const LRESULT path = SendMessageW(fileDialog, CDM_GETFILEPATH, 0, 0);
            // A selection of 300 and a path of 600 need 860 characters, more than the first 520,
            // so the buffer grows. A negative answer counts as 0.
            const DWORD needed = DWORD(std::max<LRESULT>({spec, path, 0})) + selectionReserve;
            if (self->m_ofn->nMaxFile < needed) {
                auto* grown = static_cast<LPWSTR>(std::malloc(needed * sizeof(WCHAR)));
                if (grown) {
                    grown[0] = 0;
                    // The old buffer goes only once the new one exists; if malloc fails, the old
                    // pointer and length stay valid together.
                    std::free(self->m_ofn->lpstrFile);
                    self->m_ofn->lpstrFile = grown;
                    self->m_ofn->nMaxFile = needed;
                }
            }
        }
    } else if (message == WM_DESTROY) {
        RemovePropW(fileDialog, propertyName);
    }
    return 0;
}

} // namespace Gui
