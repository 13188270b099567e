// The status bar ("msctls_statusbar32") as a wxStatusBar at the model's rectangle: its parts'
// widths come from the model's right edges (device-independent pixels; -1 reaches the bar's
// edge), and each part shows the model's text.
#include "Controls.h"
#include "Renderer.h"

#include "ui/ControlKit.h"
#include "ui/Controls.h"

#include <wx/statusbr.h>

#include <algorithm>
#include <vector>

namespace platform::ui::wx {
namespace {

wxWindow* makeStatusBar(Renderer&, HWND bar, wxWindow* into)
{
    const long grip = (styleOf(bar) & SBARS_SIZEGRIP) ? wxSTB_SIZEGRIP : 0;
    return new wxStatusBar(into, wxID_ANY, grip | wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE);
}

// Asks the model twice, first for the length and then for the characters. The low word is taken
// because the high word of the reply carries the part's drawing style. The buffer has one extra
// unit for the terminating null the control writes, which the final resize drops.
std::u16string partText(HWND bar, int part)
{
    const auto length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0));
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

void syncStatusBar(Renderer&, HWND bar, wxWindow* native)
{
    auto* status = static_cast<wxStatusBar*>(native);
    int rights[SB_MAXPARTS] = {};
    const int count = static_cast<int>(SendMessageW(bar, SB_GETPARTS, SB_MAXPARTS, reinterpret_cast<LPARAM>(rights)));
    // With no parts the native keeps its fields as they are.
    if (count <= 0) {
        return;
    }
    std::vector<int> widths(static_cast<size_t>(count));
    int left = 0;
    for (int i = 0; i < count; ++i) {
        const int right = rights[i] < 0 ? -1 : status->FromDIP(rights[i]);
        // The model gives right edges, the toolkit wants widths: at a scale of 1, edges 100, 250,
        // -1 become widths 100, 150, -1, where a negative width takes the space left over. An edge
        // before the previous one gives 0, since a negative difference would be read as such a
        // share.
        widths[static_cast<size_t>(i)] = right < 0 ? -1 : std::max(right - left, 0);
        left = right < 0 ? left : right;
    }
    // SetStatusWidths expects the field count already set, so a changed count goes in together
    // with its widths.
    if (status->GetFieldsCount() != count) {
        status->SetFieldsCount(count, widths.data());
    } else {
        status->SetStatusWidths(count, widths.data());
    }
    for (int i = 0; i < count; ++i) {
        const wxString text = nativeText(partText(bar, i));
        if (status->GetStatusText(i) != text) {
            status->SetStatusText(text, i);
        }
    }
}

} // namespace

const ControlKind statusBarKind{makeStatusBar, syncStatusBar, false};

} // namespace platform::ui::wx
