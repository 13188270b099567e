// The tab control ("SysTabControl32") as a wxNotebook, and a property sheet's pages on it.
//
// The notebook has one page of its own (a holder) per tab of the model; a sheet page's native
// is made on the holder of the tab selected when the model makes the page, and fills it. The
// model decides which tab is selected: a native tab change (a click, or the keyboard's
// Ctrl+PgDn/PgUp and arrows on the tabs) is let happen and given to the model as a click on that
// tab, whose sheet then changes pages (or keeps the old one); once the model has handled it, the
// notebook follows the model's selection. (A native change refused would leave GTK's keyboard
// switch half done: the tab selected, its page not shown.)
#include "Controls.h"
#include "Geometry.h"
#include "Renderer.h"

#include "ui/Controls.h"
#include "ui/User.h"

#include "win32/windows/WindowHooks.h"

#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <algorithm>

namespace platform::ui::wx {
namespace {

const wxString holderName = "sheet page";

// A sheet page's least size, kept on its native: what its controls took when first drawn.
struct TemplateSize : wxClientData {
    explicit TemplateSize(wxSize size) : size(size) {}
    wxSize size;
};

std::u16string tabText(HWND tab, int index)
{
    char16_t text[256] = {};
    TCITEMW item{.mask = TCIF_TEXT, .pszText = text, .cchTextMax = 256};
    SendMessageW(tab, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
}

wxWindow* makeTab(Renderer& renderer, HWND tab, wxWindow* into)
{
    auto* book = new wxNotebook(into, wxID_ANY);
    book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [&renderer, tab](wxBookCtrlEvent& event) {
        if (renderer.syncingNow()) {
            return;
        }
        const int wanted = event.GetSelection();
        renderer.later([&renderer, tab, wanted] {
            if (!IsWindow(tab)) {
                return;
            }
            if (std::string why = clickTab(tab, wanted); !why.empty()) {
                logSkipped("a tab change the model refused: " + why);
            }
            // After the click's messages: the notebook shows the model's choice, the old tab
            // where the sheet kept its page.
            renderer.afterQueuedInput([&renderer, tab] {
                if (IsWindow(tab)) {
                    renderer.controlChanged(tab);
                }
            });
        });
    });
    return book;
}

void syncTab(Renderer& renderer, HWND tab, wxWindow* native)
{
    auto* book = static_cast<wxNotebook*>(native);
    const auto count = static_cast<size_t>(std::max<LRESULT>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 0));
    while (book->GetPageCount() > count) {
        book->DeletePage(book->GetPageCount() - 1);
    }
    while (book->GetPageCount() < count) {
        // A page larger than its tab (its template's size, on a small screen) scrolls.
        wxScrolledWindow* holder = newScrolledView(book, holderName);
        scrollByPixels(holder); // as a top-level window's view
        showScrollbars(holder);
        holder->Bind(wxEVT_SIZE, [&renderer, holder](wxSizeEvent& event) {
            for (wxWindow* child : holder->GetChildren()) {
                if (HWND page = renderer.modelOf(child)) {
                    syncSheetPage(renderer, page, child);
                }
            }
            event.Skip();
        });
        book->AddPage(holder, wxEmptyString);
    }
    for (size_t i = 0; i < count; ++i) {
        const wxString text = nativeText(tabText(tab, static_cast<int>(i)));
        if (book->GetPageText(i) != text) {
            book->SetPageText(i, text);
        }
    }
    const auto selected = SendMessageW(tab, TCM_GETCURSEL, 0, 0);
    if (selected >= 0 && static_cast<size_t>(selected) < count && book->GetSelection() != selected) {
        book->ChangeSelection(static_cast<size_t>(selected));
        // The page now shown may have been sized while it was not.
        for (wxWindow* child : book->GetPage(static_cast<size_t>(selected))->GetChildren()) {
            if (HWND page = renderer.modelOf(child)) {
                syncSheetPage(renderer, page, child);
            }
        }
    }
}

} // namespace

const ControlKind tabKind{makeTab, syncTab, false};

wxWindow* sheetPageHolder(Renderer& renderer, HWND page)
{
    HWND sheet = GetParent(page);
    if (!sheet) {
        return nullptr;
    }
    for (HWND sibling : windowChildren(sheet)) {
        auto* book =
            classOf(sibling) == WC_TABCONTROLW ? dynamic_cast<wxNotebook*>(renderer.nativeOf(sibling)) : nullptr;
        if (!book) {
            continue;
        }
        const auto selected = SendMessageW(sibling, TCM_GETCURSEL, 0, 0);
        if (selected < 0 || static_cast<size_t>(selected) >= book->GetPageCount()) {
            return nullptr;
        }
        return book->GetPage(static_cast<size_t>(selected));
    }
    return nullptr;
}

bool syncSheetPage(Renderer& renderer, HWND page, wxWindow* native)
{
    wxWindow* holder = native->GetParent();
    if (!holder || holder->GetName() != holderName) {
        return false;
    }
    // Never smaller than what the page's controls take when it is first drawn (laid out on its
    // template): a tab smaller than that scrolls over the page.
    auto* least = static_cast<TemplateSize*>(native->GetClientObject());
    if (!least) {
        wxSize extent(0, 0);
        for (HWND child : windowChildren(page)) {
            RECT rect{};
            if (IsWindowVisible(child) && GetWindowRect(child, &rect)) { // in the page's client area
                extent.IncTo(wxSize(rect.right, rect.bottom));
            }
        }
        least = new TemplateSize(extent);
        native->SetClientObject(least);
        if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(holder)) {
            scrollFocusIntoView(scrolled, native);
        }
    }
    wxSize size = holder->ToDIP(holder->GetClientSize()); // the model's pixels are device-independent
    size.IncTo(least->size);
    // A page that keeps its controls at their template's places says how large it must be
    // (WM_GETMINMAXINFO); one that lays them out on its own size says nothing.
    MINMAXINFO sizes{};
    SendMessageW(page, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&sizes));
    size.IncTo(wxSize(sizes.ptMinTrackSize.x, sizes.ptMinTrackSize.y));
    const wxSize shownSize = holder->FromDIP(size);
    if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(holder); scrolled && scrolled->GetVirtualSize() != shownSize) {
        scrolled->SetVirtualSize(shownSize);
    }
    native->SetSize(0, 0, shownSize.x, shownSize.y);
    // Only the notebook's shown page has its real size; the others get theirs when shown.
    auto* book = static_cast<wxNotebook*>(holder->GetParent());
    if (book->GetCurrentPage() != holder || !book->IsShownOnScreen() || size.x <= 0 || size.y <= 0) {
        return true;
    }
    RECT now{};
    GetClientRect(page, &now);
    if (now.right != size.x || now.bottom != size.y) {
        renderer.later([page, size] {
            RECT still{};
            if (IsWindow(page) && GetClientRect(page, &still) && (still.right != size.x || still.bottom != size.y)) {
                SetWindowPos(page, nullptr, 0, 0, size.x, size.y, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
        });
    }
    return true;
}

} // namespace platform::ui::wx
