#include "Renderer.h"

#include "Controls.h"
#include "Geometry.h"
#include "NativeDialogs.h"
#include "Text.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/Resources.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

namespace platform::ui::wx {

wxString nativeText(std::u16string_view text)
{
    return wxString::FromUTF8(toUtf8(text));
}

std::u16string modelText(HWND window)
{
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(window), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::u16string classOf(HWND window)
{
    char16_t name[64] = {};
    const int length = GetClassNameW(window, name, 64);
    return std::u16string(name, static_cast<size_t>(std::max(length, 0)));
}

void logSkipped(const std::string& what)
{
    OutputDebugStringA(("desktop renderer: " + what + "\n").c_str());
}

namespace {

// The first native id of a window's menu items: wx wants them below 0x7FFF, where the model's
// command ids (up to 0xFFFF) need not be.
constexpr int firstMenuItemId = wxID_HIGHEST + 1;

DWORD styleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
}

// The window's rectangle in its parent's client area (a top-level window's: on the screen),
// which is what the model keeps as its window rectangle.
RECT rectInParent(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// A static that shows a picture (SS_ICON, SS_BITMAP) rather than a text.
bool pictureStatic(HWND window)
{
    const DWORD type = styleOf(window) & SS_TYPEMASK;
    return classOf(window) == u"Static" && (type == SS_ICON || type == SS_BITMAP);
}

// The picture a static shows (STM_GETIMAGE, which answers STM_GETICON's image as well); none
// without one.
std::optional<Image> staticPicture(HWND window)
{
    Image image;
    HANDLE handle = reinterpret_cast<HANDLE>(SendMessageW(window, STM_GETIMAGE, IMAGE_ICON, 0));
    if (!handle || !imageInfo(handle, image) || image.width <= 0 || image.height <= 0) {
        return std::nullopt;
    }
    return image;
}

// A text static's alignment (SS_CENTER, SS_RIGHT) natively.
long staticStyle(DWORD style)
{
    switch (style & SS_TYPEMASK) {
    case SS_CENTER: return wxALIGN_CENTRE_HORIZONTAL;
    case SS_RIGHT: return wxALIGN_RIGHT;
    default: return 0;
    }
}

// A sunken static (SS_SUNKEN) in a thin frame of its own, in the theme's text colour made faint
// (GTK draws no border a toolkit's label is given).
void drawSunken(wxWindow* label)
{
    auto* widget = static_cast<GtkWidget*>(label->GetHandle());
    if (!widget || !GTK_IS_LABEL(widget)) {
        return;
    }
    GtkCssProvider* frame = gtk_css_provider_new();
    gtk_css_provider_load_from_data(frame, "label { border: 1px solid alpha(currentColor, 0.45); padding: 1px 2px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(frame),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(frame);
}

std::u16string menuText(HMENU menu, int position)
{
    char16_t text[256] = {};
    const int length = GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
    return std::u16string(text, static_cast<size_t>(std::max(length, 0)));
}

// An item's label; wx wants one that is not empty.
std::u16string labelOf(HMENU menu, int position)
{
    std::u16string text = menuText(menu, position);
    return text.empty() ? u" " : text;
}

// The window's icon (WM_GETICON), null without one.
HICON iconOf(HWND window, WPARAM which)
{
    return reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0));
}

// The pictures of a top-level window's icons (its big and its small one, each also at twice its
// size where it is drawn so), for the desktop's taskbar, dock and window switcher; icons
// without pixels are left out.
wxIconBundle iconsOf(HICON big, HICON small)
{
    wxIconBundle bundle;
    for (HICON icon : {big, small}) {
        Image image;
        if (!icon || !imageInfo(reinterpret_cast<HANDLE>(icon), image) || image.width <= 0 || image.height <= 0 ||
            image.pixels.empty()) {
            continue;
        }
        for (const wxBitmap& bitmap : {bitmapOf(image), doubleBitmapOf(image)}) {
            if (bitmap.IsOk()) {
                wxIcon picture;
                picture.CopyFromBitmap(bitmap);
                bundle.AddIcon(picture);
            }
        }
    }
    return bundle;
}

} // namespace

Renderer::Renderer(DWORD uiThread) : uiThread(uiThread) {}

Renderer::~Renderer()
{
    *alive = false;
    choosers.clear();
    trayIcons.clear();
    cursorChanged(nullptr);
    // Top-level natives take their children with them.
    std::vector<wxWindow*> tops;
    for (auto& [window, native] : natives) {
        if (native.window->IsTopLevel()) {
            tops.push_back(native.window);
        }
    }
    natives.clear();
    models.clear();
    for (wxWindow* top : tops) {
        top->Destroy();
    }
}

std::function<void()> Renderer::whileAlive(std::function<void()> task) const
{
    return [live = std::weak_ptr<bool>(alive), task = std::move(task)] {
        if (auto still = live.lock(); still && *still) {
            task();
        }
    };
}

void Renderer::later(std::function<void()> task)
{
    postTask(uiThread, whileAlive(std::move(task)));
}

void Renderer::afterQueuedInput(std::function<void()> task)
{
    postTaskInOrder(uiThread, whileAlive(std::move(task)));
}

bool Renderer::onUiThread() const
{
    return GetCurrentThreadId() == uiThread;
}

void Renderer::onUi(HWND window, void (Renderer::*update)(HWND))
{
    if (onUiThread()) {
        (this->*update)(window);
        return;
    }
    std::weak_ptr<bool> live = alive;
    postTask(uiThread, [this, live, window, update] {
        if (auto still = live.lock(); still && *still) {
            (this->*update)(window);
        }
    });
}

void Renderer::windowCreated(HWND window)
{
    onUi(window, &Renderer::make);
}

void Renderer::windowShown(HWND window)
{
    onUi(window, &Renderer::shown);
}

void Renderer::shown(HWND window)
{
    if (!showChooser(window)) {
        sync(window);
    }
}

void Renderer::windowHidden(HWND window)
{
    onUi(window, &Renderer::sync);
}

void Renderer::windowMoved(HWND window)
{
    onUi(window, &Renderer::sync);
}

void Renderer::windowRetitled(HWND window)
{
    onUi(window, &Renderer::sync);
}

void Renderer::windowEnabled(HWND window, bool)
{
    onUi(window, &Renderer::sync);
}

void Renderer::windowDestroyed(HWND window)
{
    onUi(window, &Renderer::destroy);
}

void Renderer::controlChanged(HWND window)
{
    onUi(window, &Renderer::changed);
}

void Renderer::messageBoxShown(const MessageBoxRecord& record)
{
    if (!onUiThread()) {
        return; // a box of another thread is not drawn; it waits for its own user
    }
    showMessageBox(record);
}

void Renderer::modalBegan(const ModalInfo& modal)
{
    if (modal.kind == ModalKind::menu && onUiThread()) {
        showPopupMenu(modal); // PopupMenu.cpp
    } else if (modal.kind == ModalKind::dialog && onUiThread()) {
        markModal(modal.window); // Owners.cpp
    }
}

void Renderer::modalEnded(const ModalInfo& modal, INT_PTR)
{
    if (modal.kind == ModalKind::messageBox && onUiThread()) {
        messageBoxEnded(modal);
    } else if (modal.kind == ModalKind::menu && onUiThread()) {
        popupMenuEnded();
    }
}

void Renderer::adoptExisting()
{
    std::vector<HWND> pending = windowChildren(nullptr);
    for (size_t i = 0; i < pending.size(); ++i) {
        make(pending[i]);
        for (HWND child : windowChildren(pending[i])) {
            pending.push_back(child);
        }
    }
}

void Renderer::make(HWND window)
{
    if (natives.count(window) || !IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != uiThread) {
        return;
    }
    Native native;
    if (styleOf(window) & WS_CHILD) {
        if (!makeChild(window, native)) {
            return;
        }
    } else {
        if (classOf(window) == u"#32770") {
            makeTopLevel(window, native);
        } else if (!makePainted(window, native)) {
            return; // other top-level windows (a hidden task window) stay in the model
        }
    }
    natives[window] = native;
    models[native.window] = window;
    if (native.window->IsTopLevel() && native.viewport) {
        RECT client{};
        GetClientRect(window, &client);
        madeSizes.try_emplace(window, nativeSize(native.window, client.right, client.bottom));
        tieToOwner(window, native);
    }
    bindInput(window, native.window);
    changed(window);
}

void Renderer::makeTopLevel(HWND window, Native& native)
{
    const DWORD style = styleOf(window);
    int32_t nativeStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    if (style & WS_THICKFRAME) {
        nativeStyle |= wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX;
    }
    const wxString title = nativeText(modelText(window));
    if (GetMenu(window)) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, nativeStyle);
        native.frame = true;
        native.window = frame;
        native.nextMenuId = firstMenuItemId;
    } else {
        // Without wxDIALOG_NO_PARENT wx would hang the dialog under its top window and destroy
        // it with that; the model decides a window's owner and end.
        native.window =
            new wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, nativeStyle | wxDIALOG_NO_PARENT);
    }
    // The children go on a panel of the model's client size inside a scrolled view that fills
    // the client area: where the work area cannot hold the window whole, it scrolls.
    native.viewport = newScrolledView(native.window, wxPanelNameStr);
    scrollByPixels(native.viewport);
    native.client = new wxPanel(native.viewport);
    scrollFocusIntoView(native.viewport, native.client);
    showScrollbars(native.viewport);
}

bool Renderer::makeChild(HWND window, Native& native)
{
    auto parent = natives.find(GetParent(window));
    if (parent == natives.end()) {
        return false; // its parent is not drawn
    }
    wxWindow* into = parent->second.client;
    const DWORD style = styleOf(window);
    const std::u16string kind = classOf(window);
    if (kind == u"#32770") {
        if (wxWindow* page = sheetPageHolder(*this, window)) {
            into = page; // a sheet's page goes on its notebook page
        }
    }
    const wxString text = nativeText(modelText(window));
    wxWindow* widget = nullptr;
    if (kind == u"Button") {
        switch (style & BS_TYPEMASK) {
        case BS_GROUPBOX: widget = new wxStaticBox(into, wxID_ANY, text); break;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: widget = new wxCheckBox(into, wxID_ANY, text); break;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            widget = new wxRadioButton(into, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                       (style & WS_GROUP) ? wxRB_GROUP : 0);
            break;
        default: {
            auto* button = new wxButton(into, wxID_ANY, text);
            if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                button->SetDefault();
            }
            widget = button;
        }
        }
    } else if (pictureStatic(window)) {
        widget = new wxStaticBitmap(into, wxID_ANY, wxNullBitmap);
    } else if (kind == u"Static") {
        widget = new wxStaticText(into, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | staticStyle(style));
        if (style & SS_SUNKEN) {
            drawSunken(widget);
        }
    } else if (kind == u"Edit") {
        int32_t editStyle = 0;
        editStyle |= (style & ES_READONLY) ? wxTE_READONLY : 0;
        editStyle |= (style & ES_MULTILINE) ? wxTE_MULTILINE : 0;
        editStyle |= (style & ES_PASSWORD) ? wxTE_PASSWORD : 0;
        widget = new wxTextCtrl(into, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, editStyle);
    } else if (kind == u"#32770") {
        widget = new wxPanel(into);
    } else if (const ControlKind* more = controlKind(kind)) {
        widget = more->make(*this, window, into);
        if (!widget) {
            logSkipped("a control whose native could not be made stays in the model");
            return false;
        }
        native.kind = more;
    } else if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
        widget = new wxPanel(into); // a container of controls (an outside control's)
    } else {
        logSkipped("a window of a class not drawn yet stays in the model");
        return false;
    }
    native.window = widget;
    native.client = widget;
    return true;
}

void Renderer::bindInput(HWND window, wxWindow* widget)
{
    widget->Bind(wxEVT_DESTROY, [this, widget](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == widget) {
            forget(widget);
        }
        event.Skip();
    });
    // A click on a button, check box or radio button is the model's click: the model changes
    // its state and notifies the parent, and the native then follows the model.
    auto clicked = [this, window](wxCommandEvent&) {
        if (syncing) {
            return;
        }
        if (std::string why = click(window); !why.empty()) {
            logSkipped("a click the model refused: " + why);
            sync(window); // the native shows the model's state again
        }
    };
    if (dynamic_cast<wxButton*>(widget)) {
        widget->Bind(wxEVT_BUTTON, clicked);
    } else if (dynamic_cast<wxCheckBox*>(widget)) {
        widget->Bind(wxEVT_CHECKBOX, clicked);
    } else if (dynamic_cast<wxRadioButton*>(widget)) {
        widget->Bind(wxEVT_RADIOBUTTON, clicked);
    } else if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) {
        // Typing gives the model the new text (WM_SETTEXT, and so EN_CHANGE to the parent),
        // from the model's own loop.
        edit->Bind(wxEVT_TEXT, [this, window, edit](wxCommandEvent&) {
            if (syncing) {
                return;
            }
            std::u16string typed = fromUtf8(edit->GetValue().utf8_string());
            std::weak_ptr<bool> live = alive;
            postTask(uiThread, [live, window, typed] {
                if (auto still = live.lock(); still && *still && IsWindow(window) && modelText(window) != typed) {
                    SetWindowTextW(window, typed.c_str());
                }
            });
        });
    }
    if (!widget->IsTopLevel()) {
        widget->Bind(wxEVT_SET_FOCUS, [this, window](wxFocusEvent& event) {
            event.Skip();
            focusGained(window);
        });
    } else {
        bindResize(window, widget);
        widget->Bind(wxEVT_CHAR_HOOK, [this, window](wxKeyEvent& event) { keyPressed(window, event); });
        widget->Bind(wxEVT_CLOSE_WINDOW, [window](wxCloseEvent& event) {
            if (event.CanVeto()) {
                event.Veto(); // the model decides whether it closes (WM_CLOSE)
                closeBox(window);
            } else {
                event.Skip();
            }
        });
        widget->Bind(wxEVT_MENU, [this, window](wxCommandEvent& event) {
            // Chosen from the model's loop: the program may rebuild the menu bar meanwhile,
            // which must not delete the menu whose event this is.
            if (UINT command = commandOfMenuItem(window, event.GetId())) {
                postTask(uiThread, [window, command] { chooseMenuBarItem(window, command); });
            }
        });
    }
}

void Renderer::sync(HWND window)
{
    auto found = natives.find(window);
    if (found == natives.end()) {
        chooserChanged(window);
        return;
    }
    if (!IsWindow(window)) {
        destroy(window);
        return;
    }
    Native& native = found->second;
    wxWindow* widget = native.window;
    const DWORD style = styleOf(window);
    const wxString text = nativeText(modelText(window));
    syncing = true;
    if (native.kind && native.kind->sync) {
        native.kind->sync(*this, window, widget);
    } else if (auto* top = dynamic_cast<wxTopLevelWindow*>(widget)) {
        if (top->GetTitle() != text) {
            top->SetTitle(text);
        }
        bool newIcons = false;
        const wxIconBundle icons = iconsShown(window, native, newIcons);
        if (newIcons) {
            top->SetIcons(icons);
        }
    } else if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) {
        if (edit->GetValue() != text) {
            edit->ChangeValue(text);
        }
    } else if (auto* picture = dynamic_cast<wxStaticBitmap*>(widget)) {
        const std::optional<Image> image = staticPicture(window);
        picture->SetBitmap(image ? bundleOf(*image) : wxBitmapBundle());
    } else if (dynamic_cast<wxPanel*>(widget) == nullptr && widget->GetLabel() != text) {
        widget->SetLabel(text);
    }
    if (auto* check = dynamic_cast<wxCheckBox*>(widget)) {
        check->SetValue(SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED);
    } else if (auto* radio = dynamic_cast<wxRadioButton*>(widget)) {
        if (const bool checked = SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED; radio->GetValue() != checked) {
            radio->SetValue(checked);
        }
    }
    syncFont(window, native);
    widget->Enable(!(style & WS_DISABLED));
    syncRect(window, native);
    widget->Show((style & WS_VISIBLE) != 0);
    syncing = false;
}

wxIconBundle Renderer::iconsShown(HWND window, Native& native, bool& changed)
{
    // A dialog without icons of its own shows its owner's, the program's, rather than the
    // toolkit's generic one.
    HICON big = nullptr;
    HICON small = nullptr;
    HWND from = window;
    for (int depth = 0; from && !big && !small && depth < 16; ++depth) {
        big = iconOf(from, ICON_BIG);
        small = iconOf(from, ICON_SMALL);
        from = (styleOf(from) & WS_CHILD) ? nullptr : GetParent(from);
    }
    changed = big != native.bigIcon || small != native.smallIcon;
    native.bigIcon = big;
    native.smallIcon = small;
    return changed ? iconsOf(big, small) : wxIconBundle();
}

void Renderer::syncFont(HWND window, Native& native)
{
    wxWindow* widget = native.window;
    if (native.kind || widget->IsTopLevel() || dynamic_cast<wxPanel*>(widget)) {
        return;
    }
    // A control given a font (WM_SETFONT: a static or an edit) shows its weight, slant and
    // underline in the desktop's face and size: the template's faces are not the desktop's,
    // and the dialog's units come from the desktop's font.
    const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW logical{};
    if (!font || !GetObjectW(font, sizeof logical, &logical)) {
        if (native.modelFont) {
            widget->SetFont(wxNullFont); // the system font again: the native's own
            native.modelFont = false;
        }
        return;
    }
    constexpr LONG semibold = 600;
    wxFont shown = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    shown.SetWeight(logical.lfWeight >= semibold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    shown.SetStyle(logical.lfItalic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    shown.SetUnderlined(logical.lfUnderline != 0);
    if (!native.modelFont || widget->GetFont() != shown) {
        widget->SetFont(shown);
        native.modelFont = true;
    }
}

void Renderer::changed(HWND window)
{
    auto found = natives.find(window);
    if (found == natives.end()) {
        chooserChanged(window); // a chooser's read-only choice
        return;
    }
    if (!IsWindow(window)) {
        return;
    }
    if (found->second.window->IsTopLevel() && found->second.frame != (GetMenu(window) != nullptr)) {
        // A dialog gets its template's menu after it is made: a window with a menu bar is a
        // frame, so the native is made again, with its children.
        destroy(window);
        std::vector<HWND> pending{window};
        for (size_t i = 0; i < pending.size(); ++i) {
            make(pending[i]);
            for (HWND child : windowChildren(pending[i])) {
                pending.push_back(child);
            }
        }
        return;
    }
    if (found->second.frame) {
        syncMenuBar(window); // its menu bar was set or drawn anew
    }
    sync(window);
}

void Renderer::syncRect(HWND window, const Native& native)
{
    const wxRect rect = nativeRect(native.window, rectInParent(window));
    if (native.window->IsTopLevel()) {
        RECT client{};
        GetClientRect(window, &client);
        const wxSize clientSize = nativeSize(native.window, client.right - client.left, client.bottom - client.top);
        if ((styleOf(window) & (WS_THICKFRAME | WS_VISIBLE)) == (WS_THICKFRAME | WS_VISIBLE)) {
            // The model's window is never smaller than it was first shown (its template's, or
            // what its program made of it before): the layout arithmetic of its resize stays
            // positive. Its native may be smaller, where the work area is: it scrolls.
            minimumSizes.try_emplace(window, clientSize);
        }
        fitTopLevel(window, native, rect.GetPosition(), clientSize);
        return;
    }
    if (syncSheetPage(*this, window, native.window)) {
        return; // the notebook places its pages
    }
    wxRect shown = rect;
    if (dynamic_cast<wxStaticBitmap*>(native.window)) {
        // A picture static takes its picture's size, at its top-left corner.
        if (const std::optional<Image> image = staticPicture(window)) {
            shown.SetSize(nativeSize(native.window, image->width, image->height));
        }
    }
    if (native.kind && native.kind->fieldHeight) {
        shown.height = std::min(shown.height, native.window->GetBestSize().y); // a combo box's rectangle holds its list
    }
    const bool check = dynamic_cast<wxCheckBox*>(native.window) || dynamic_cast<wxRadioButton*>(native.window);
    if (check || dynamic_cast<wxButton*>(native.window)) {
        if (check && (styleOf(window) & BS_MULTILINE)) {
            wrapLabel(native.window, rect.width);
        }
        // GTK draws a button or check box no smaller than its text and frame need: a smaller
        // one grows about its centre (a check box to the right, its indicator staying), so no
        // text is cut short.
        const wxSize least = check ? native.window->GetBestSize() : leastButtonSize(native.window, rect.GetSize());
        if (shown.height < least.y) {
            shown.y -= (least.y - shown.height) / 2;
            shown.height = least.y;
        }
        if (shown.width < least.x) {
            shown.x -= check ? 0 : (least.x - shown.width) / 2;
            shown.width = least.x;
        }
        // Grown, it stays inside its parent where its parent holds it (a button at a window's
        // edge grows inwards).
        if (wxWindow* parent = native.window->GetParent();
            parent && rect.GetRight() < parent->GetClientSize().x && rect.GetBottom() < parent->GetClientSize().y) {
            const wxSize area = parent->GetClientSize();
            shown.x = std::max(std::min(shown.x, area.x - shown.width), 0);
            shown.y = std::max(std::min(shown.y, area.y - shown.height), 0);
        }
    }
    native.window->SetSize(shown);
}

void Renderer::syncMenuBar(HWND window)
{
    Native& native = natives.at(window);
    auto* frame = static_cast<wxFrame*>(native.window);
    HMENU bar = GetMenu(window);
    // Built anew from the model: the old bar is deleted after the new one is in place.
    native.menuCommands.clear();
    native.nextMenuId = firstMenuItemId;
    wxMenuBar* built = nullptr;
    if (bar) {
        built = new wxMenuBar;
        const int count = GetMenuItemCount(bar);
        for (int i = 0; i < count; ++i) {
            HMENU popup = GetSubMenu(bar, i);
            if (popup) {
                built->Append(buildMenu(window, popup, native), nativeText(menuText(bar, i)));
                built->EnableTop(static_cast<size_t>(built->GetMenuCount() - 1),
                                 !(GetMenuState(bar, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)));
            }
        }
    }
    wxMenuBar* old = frame->GetMenuBar();
    frame->SetMenuBar(built);
    delete old;
}

wxMenu* Renderer::buildMenu(HWND window, HMENU menu, Native& native)
{
    auto* built = new wxMenu;
    const std::vector<OwnerDrawnItem> drawn = ownerDrawnItems(window, menu); // its owner-drawn items
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (HMENU popup = GetSubMenu(menu, i)) {
            wxMenuItem* sub = built->AppendSubMenu(buildMenu(window, popup, native), nativeText(menuText(menu, i)));
            sub->Enable(!(state & (MF_GRAYED | MF_DISABLED)));
            continue;
        }
        if (state & MF_SEPARATOR) {
            built->AppendSeparator();
            continue;
        }
        const int id = native.nextMenuId++;
        const UINT command = GetMenuItemID(menu, i);
        native.menuCommands[id] = command;
        const wxItemKind kind = (state & MF_CHECKED) ? wxITEM_CHECK : wxITEM_NORMAL;
        auto* item = (state & MF_OWNERDRAW)
                         ? ownerDrawnMenuItem(built, id, kind, drawn, command)
                         : new wxMenuItem(built, id, nativeText(labelOf(menu, i)), wxEmptyString, kind);
        built->Append(item);
        if (state & MF_OWNERDRAW) {
            showOwnerDrawnIcon(item);
        }
        if (state & MF_CHECKED) {
            item->Check(true);
        }
        item->Enable(!(state & (MF_GRAYED | MF_DISABLED)));
    }
    return built;
}

void Renderer::destroy(HWND window)
{
    if (!IsWindow(window)) {
        minimumSizes.erase(window);
        madeSizes.erase(window);
    }
    auto found = natives.find(window);
    if (found == natives.end()) {
        chooserGone(window);
        return;
    }
    wxWindow* widget = found->second.window;
    // The native's descendants go with it.
    for (auto it = natives.begin(); it != natives.end();) {
        if (it->second.window != widget && widget->IsDescendant(it->second.window)) {
            models.erase(it->second.window);
            it = natives.erase(it);
        } else {
            ++it;
        }
    }
    forget(widget);
    widget->Destroy();
}

void Renderer::forget(const wxWindow* widget)
{
    auto found = models.find(widget);
    if (found == models.end()) {
        return;
    }
    natives.erase(found->second);
    askedSizes.erase(found->second);
    askedPositions.erase(found->second);
    models.erase(found);
}

wxWindow* Renderer::nativeOf(HWND window) const
{
    auto found = natives.find(window);
    return found == natives.end() ? nullptr : found->second.window;
}

HWND Renderer::modelOf(const wxWindow* native) const
{
    auto found = models.find(native);
    return found == models.end() ? nullptr : found->second;
}

UINT Renderer::commandOfMenuItem(HWND window, int nativeId) const
{
    auto found = natives.find(window);
    if (found == natives.end()) {
        return 0;
    }
    auto item = found->second.menuCommands.find(nativeId);
    return item == found->second.menuCommands.end() ? 0 : item->second;
}

int Renderer::menuItemOfCommand(HWND window, UINT command) const
{
    auto found = natives.find(window);
    if (found == natives.end()) {
        return -1;
    }
    for (const auto& [id, model] : found->second.menuCommands) {
        if (model == command) {
            return id;
        }
    }
    return -1;
}

} // namespace platform::ui::wx
