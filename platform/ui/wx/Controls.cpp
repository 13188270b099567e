// The control kinds of ui/wx/Controls.h by class, and the small ones: the IP address control
// (four numeric fields with dots), the progress bar (wxGauge), the rich-edit log (a multi-line
// rich wxTextCtrl) and the combo box (a wxChoice for a drop-down list, else a wxComboBox). The
// list view, status bar and tab control have files of their own.
#include "Controls.h"
#include "Renderer.h"
#include "Text.h"

#include "ui/ControlKit.h"
#include "ui/Controls.h"
#include "ui/User.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <optional>

namespace platform::ui::wx {

namespace {

// ---- IP address: four fields of up to three digits, blank when the model's address is ----

std::array<wxTextCtrl*, 4> ipFields(wxWindow* native)
{
    std::array<wxTextCtrl*, 4> fields{};
    size_t next = 0;
    for (wxWindow* child : native->GetChildren()) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(child); field && next < fields.size()) {
            fields[next++] = field;
        }
    }
    return fields;
}

// The address the native fields show, or none when they are all blank; a number above 255 is 255.
std::optional<DWORD> nativeAddress(wxWindow* native)
{
    DWORD address = 0;
    bool blank = true;
    for (wxTextCtrl* field : ipFields(native)) {
        unsigned long value = 0;
        const wxString text = field->GetValue();
        if (!text.empty()) {
            blank = false;
            if (!text.ToULong(&value) || value > 255) {
                value = 255;
            }
        }
        address = (address << 8) | static_cast<DWORD>(value);
    }
    return blank ? std::nullopt : std::optional<DWORD>(address);
}

wxWindow* makeIpAddress(Renderer& renderer, HWND control, wxWindow* into)
{
    auto* native = new wxPanel(into);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            row->Add(new wxStaticText(native, wxID_ANY, "."), 0, wxALIGN_CENTRE_VERTICAL);
        }
        auto* field = new wxTextCtrl(native, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_CENTRE);
        field->SetMaxLength(3);
        field->SetMinSize(wxSize(native->FromDIP(8), -1)); // the four share the control's width
        // Typing gives the model the four bytes and the parent EN_CHANGE, as typing into the
        // model's own fields does; from the model's loop.
        field->Bind(wxEVT_TEXT, [&renderer, control, native](wxCommandEvent&) {
            if (renderer.syncingNow()) {
                return;
            }
            const std::optional<DWORD> typed = nativeAddress(native);
            renderer.later([control, typed] {
                if (!IsWindow(control)) {
                    return;
                }
                DWORD now = 0;
                const bool blank = SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&now)) == 0;
                if (typed ? (!blank && now == *typed) : blank) {
                    return;
                }
                if (typed) {
                    SendMessageW(control, IPM_SETADDRESS, 0, static_cast<LPARAM>(*typed));
                } else {
                    SendMessageW(control, IPM_CLEARADDRESS, 0, 0);
                }
                notifyParent(control, EN_CHANGE);
            });
        });
        // The control is one tab stop, as the model's is: Tab enters at the first field and
        // leaves from it; in any field the control has the model's focus.
        if (i > 0) {
            field->DisableFocusFromKeyboard();
        }
        field->Bind(wxEVT_SET_FOCUS, [&renderer, control](wxFocusEvent& event) {
            event.Skip();
            renderer.focusGained(control);
        });
        row->Add(field, 1, wxEXPAND);
    }
    native->SetSizer(row);
    return native;
}

void syncIpAddress(Renderer&, HWND control, wxWindow* native)
{
    DWORD address = 0;
    const bool blank = SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)) == 0;
    const std::array<wxTextCtrl*, 4> fields = ipFields(native);
    for (size_t i = 0; i < fields.size(); ++i) {
        const wxString text = blank ? wxString() : wxString::Format("%u", (address >> (8 * (3 - i))) & 0xFF);
        if (fields[i] && fields[i]->GetValue() != text) {
            fields[i]->ChangeValue(text);
        }
    }
}

// ---- Progress bar ----

wxWindow* makeProgress(Renderer&, HWND, wxWindow* into)
{
    return new wxGauge(into, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
}

void syncProgress(Renderer&, HWND bar, wxWindow* native)
{
    auto* gauge = static_cast<wxGauge*>(native);
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
    const auto position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    const int span = std::max(range.iHigh - range.iLow, 1);
    if (gauge->GetRange() != span) {
        gauge->SetRange(span);
    }
    const int value = std::clamp(position - range.iLow, 0, span);
    if (gauge->GetValue() != value) {
        gauge->SetValue(value);
    }
}

// ---- Rich-edit log: its text follows the model's, appended where the model's grew at its end,
// and its view the model's: the newest line in view where the model's view shows its last line,
// else the model's first visible line at the top ----

wxWindow* makeRichEdit(Renderer&, HWND edit, wxWindow* into)
{
    const long readOnly = (styleOf(edit) & ES_READONLY) ? wxTE_READONLY : 0;
    return new wxTextCtrl(into, wxID_ANY, nativeText(modelText(edit)), wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_RICH2 | readOnly);
}

// Where the model's view of the edit starts (a character of the model's text), or none where it
// shows the start of its last line, which the native then shows as well.
std::optional<size_t> modelViewStart(HWND edit)
{
    const auto lines = static_cast<int>(SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
    const auto first = static_cast<int>(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
    const auto lastStart = SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(std::max(lines - 1, 0)), 0);
    RECT area{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    POINTL last{};
    SendMessageW(edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&last), lastStart);
    if (last.y < area.bottom - area.top) {
        return std::nullopt;
    }
    return static_cast<size_t>(std::max<LRESULT>(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(first), 0), 0));
}

// The model's view of a rich edit as its native last followed it: the user's own scrolling of
// the native stays until the model's text or view changes.
struct FollowedView : wxClientData {
    std::optional<size_t> start;
};

void syncRichEdit(Renderer&, HWND edit, wxWindow* widget)
{
    auto* native = static_cast<wxTextCtrl*>(widget);
    const std::u16string model = modelText(edit);
    const wxString text = nativeText(model);
    const wxString now = native->GetValue();
    bool changed = false;
    if (now != text) {
        changed = true;
        if (text.length() > now.length() && text.StartsWith(now)) {
            native->AppendText(text.Mid(now.length())); // a replaced text would show its start again
        } else {
            native->ChangeValue(text);
        }
    }
    auto* followed = static_cast<FollowedView*>(native->GetClientObject());
    if (!followed) {
        followed = new FollowedView;
        native->SetClientObject(followed);
        changed = true;
    }
    const std::optional<size_t> start = modelViewStart(edit);
    if (!changed && start == followed->start) {
        return;
    }
    followed->start = start;
    GtkWidget* child = GTK_IS_BIN(native->GetHandle()) ? gtk_bin_get_child(GTK_BIN(native->GetHandle())) : nullptr;
    if (!child || !GTK_IS_TEXT_VIEW(child)) {
        return;
    }
    // The view: scrolled once the text view is laid out (a mark's scroll waits for that).
    auto* view = GTK_TEXT_VIEW(child);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter at;
    if (start) {
        gtk_text_buffer_get_iter_at_offset(
            buffer, &at,
            static_cast<int>(
                nativeText(std::u16string_view(model).substr(0, std::min(*start, model.size()))).length()));
    } else {
        gtk_text_buffer_get_end_iter(buffer, &at);
    }
    GtkTextMark* mark = gtk_text_buffer_create_mark(buffer, nullptr, &at, TRUE);
    gtk_text_view_scroll_to_mark(view, mark, 0.0, TRUE, 0.0, start ? 0.0 : 1.0);
    gtk_text_buffer_delete_mark(buffer, mark);
}

// ---- Combo box: the model's entries and selection; a native choice is the model's. A drop-down
// list (CBS_DROPDOWNLIST) is a wxChoice, which has no text field (no caret where nothing can be
// typed); another combo box a wxComboBox ----

wxWindow* makeCombo(Renderer& renderer, HWND combo, wxWindow* into)
{
    auto chosen = [&renderer, combo](wxCommandEvent& event) {
        if (renderer.syncingNow()) {
            return;
        }
        if (std::string why = chooseComboItem(combo, event.GetSelection()); !why.empty()) {
            logSkipped("a combo box choice the model refused: " + why);
            renderer.controlChanged(combo);
        }
    };
    if ((styleOf(combo) & 0x3) == CBS_DROPDOWNLIST) {
        auto* native = new wxChoice(into, wxID_ANY);
        native->Bind(wxEVT_CHOICE, chosen);
        return native;
    }
    auto* native =
        new wxComboBox(into, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN);
    native->Bind(wxEVT_COMBOBOX, chosen);
    return native;
}

void syncCombo(Renderer&, HWND combo, wxWindow* widget)
{
    auto* native = dynamic_cast<wxItemContainer*>(widget);
    if (!native) {
        return;
    }
    const auto count = static_cast<int>(std::max<LRESULT>(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0));
    wxArrayString entries;
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::u16string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
        entries.push_back(nativeText(text));
    }
    if (native->GetStrings() != entries) {
        native->Set(entries);
    }
    const auto selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const int wanted = selected >= 0 && selected < count ? selected : wxNOT_FOUND;
    if (native->GetSelection() != wanted) {
        native->SetSelection(wanted);
    }
}

const ControlKind ipAddressKind{makeIpAddress, syncIpAddress, false};
const ControlKind progressKind{makeProgress, syncProgress, false};
const ControlKind richEditKind{makeRichEdit, syncRichEdit, false};
const ControlKind comboKind{makeCombo, syncCombo, true};

} // namespace

const ControlKind* controlKind(std::u16string_view className)
{
    static const std::pair<std::u16string_view, const ControlKind*> kinds[] = {
        {WC_LISTVIEWW, &listViewKind},   {STATUSCLASSNAMEW, &statusBarKind}, {WC_TABCONTROLW, &tabKind},
        {WC_IPADDRESSW, &ipAddressKind}, {PROGRESS_CLASSW, &progressKind},   {RICHEDIT_CLASSW, &richEditKind},
        {WC_COMBOBOXW, &comboKind},
    };
    for (const auto& [name, kind] : kinds) {
        if (name == className) {
            return kind;
        }
    }
    return nullptr;
}

} // namespace platform::ui::wx
