// The model's file dialogs and folder browser shown as the desktop's file chooser (wxFileDialog,
// wxDirDialog over GTK's GtkFileChooserDialog). The model's dialog stays the truth and runs its
// modal loop as always; the chooser is shown modeless in its place and speaks through the model's
// controls, as a person at the model's dialog would:
//   the chooser's selection (selection-changed)  the name (edt1) or folder (browseFolderId): the
//                                                 hook hears CDN_SELCHANGE, the callback
//                                                 BFFM_SELCHANGED
//   its filter                                    cmb1's item chosen (CDN_TYPECHANGE)
//   its "Open as read-only" choice                chx1
//   OK (accept)                                   the name or folder once more, then a click on
//                                                 IDOK: the model checks the name (its message
//                                                 boxes, native, ask what it asks) and ends the
//                                                 dialog, or the chooser stays open
//   Cancel, Escape, the close box                 IDCANCEL
// and the model's changes come back: the dialog's caption is the title, IDOK's state OK's
// sensitivity (BFFM_ENABLEOK), the browser's title and status texts two labels under the chooser,
// a folder the program selects (BFFM_SETSELECTION) the chooser's selection.
#include "Controls.h"
#include "Renderer.h"
#include "Text.h"

#include "ui/FileDialogs.h"
#include "ui/FolderBrowser.h"
#include "ui/Input.h"

#include "win32/windows/Message.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::ui::wx {
namespace {

constexpr char readOnlyChoice[] = "read-only";

// A GTK text as the model's.
std::u16string fromGtk(gchar* text)
{
    std::u16string converted = text ? fromUtf8(text) : std::u16string{};
    g_free(text);
    return converted;
}

} // namespace

struct Renderer::Chooser {
    Renderer* renderer = nullptr;
    HWND dialog = nullptr;
    bool folder = false; // a folder browser, else a file dialog
    wxDialog* native = nullptr;
    GtkWidget* gtk = nullptr;         // the GtkFileChooserDialog
    GtkWidget* instruction = nullptr; // the browser's title text
    GtkWidget* status = nullptr;      // the browser's status text
    std::u16string fed;               // the last name or folder given to the model
    int filter = -1;                  // the filter last given to the model

    ~Chooser()
    {
        if (gtk) {
            g_signal_handlers_disconnect_by_data(gtk, this);
        }
        if (native) {
            native->Hide(); // at once: wx deletes it when idle
            native->Destroy();
        }
    }

    HWND control(int id) const { return GetDlgItem(dialog, id); }
    HWND nameControl() const { return control(folder ? browseFolderId : edt1); }
    GtkFileChooser* chooser() const { return GTK_FILE_CHOOSER(gtk); }

    // The chooser's name or folder now (a folder browser without a selection: the folder shown).
    std::u16string chosen() const
    {
        std::u16string name = fromGtk(gtk_file_chooser_get_filename(chooser()));
        if (name.empty() && folder) {
            name = fromGtk(gtk_file_chooser_get_current_folder(chooser()));
        }
        return name;
    }

    // Gives the model the chooser's selection, as though typed into the model's dialog.
    void feedSelection()
    {
        std::u16string name = chosen();
        if (name.empty()) {
            return;
        }
        std::error_code ignored;
        const bool isFolder = std::filesystem::is_directory(toUtf8(name), ignored);
        if (folder != isFolder) {
            return; // a folder in a file dialog, or a file in a browser, is no choice yet
        }
        HWND edit = nameControl();
        fed = name;
        if (IsWindow(edit) && modelText(edit) != name) {
            SetWindowTextW(edit, name.c_str());
        }
    }

    void feedFilter()
    {
        if (folder) {
            return;
        }
        const int index = static_cast<wxFileDialog*>(native)->GetFilterIndex();
        HWND types = control(cmb1);
        if (index < 0 || !IsWindow(types) || SendMessageW(types, CB_GETCURSEL, 0, 0) == index) {
            return;
        }
        filter = index;
        if (std::string why = chooseComboItem(types, index); !why.empty()) {
            logSkipped("a filter the model refused: " + why);
        }
    }

    void feedReadOnly()
    {
        HWND box = control(chx1);
        if (folder || !IsWindow(box)) {
            return;
        }
        const char* value = gtk_file_chooser_get_choice(chooser(), readOnlyChoice);
        const bool wanted = value && std::string(value) == "true";
        const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (wanted != checked) {
            click(box);
        }
    }

    void accept()
    {
        feedSelection();
        feedFilter();
        feedReadOnly();
        if (std::string why = click(control(IDOK)); !why.empty()) {
            logSkipped("an OK the model refused: " + why);
        }
    }

    void cancel()
    {
        if (std::string why = click(control(IDCANCEL)); !why.empty()) {
            logSkipped("a cancel the model refused: " + why);
        }
    }

    // The model's dialog and controls shown on the chooser.
    void mirror()
    {
        if (!IsWindow(dialog)) {
            return;
        }
        const wxString title = nativeText(modelText(dialog));
        if (native->GetTitle() != title) {
            native->SetTitle(title);
        }
        gtk_dialog_set_response_sensitive(GTK_DIALOG(gtk), GTK_RESPONSE_ACCEPT, IsWindowEnabled(control(IDOK)));
        if (folder) {
            gtk_label_set_text(GTK_LABEL(instruction), toUtf8(modelText(control(browseTitleId))).c_str());
            HWND statusText = control(browseStatusId);
            gtk_label_set_text(GTK_LABEL(status), toUtf8(modelText(statusText)).c_str());
            gtk_widget_set_visible(status, IsWindowVisible(statusText));
        } else if (HWND box = control(chx1)) {
            const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
            gtk_file_chooser_set_choice(chooser(), readOnlyChoice, checked ? "true" : "false");
        }
        // A name or folder the program chose itself (BFFM_SETSELECTION) becomes the selection.
        const std::u16string name = modelText(nameControl());
        if (!name.empty() && name != fed && name != chosen() && name.front() == u'/') {
            fed = name;
            gtk_file_chooser_select_filename(chooser(), toUtf8(name).c_str());
        }
    }
};

namespace {

using Chooser = Renderer::Chooser;

void selectionChanged(GtkFileChooser*, gpointer data)
{
    auto* chooser = static_cast<Chooser*>(data);
    const HWND dialog = chooser->dialog;
    chooser->renderer->later([renderer = chooser->renderer, dialog] { renderer->feedChooser(dialog, false); });
}

void filterChanged(GObject*, GParamSpec*, gpointer data)
{
    auto* chooser = static_cast<Chooser*>(data);
    const HWND dialog = chooser->dialog;
    chooser->renderer->later([renderer = chooser->renderer, dialog] { renderer->feedChooser(dialog, false); });
}

void responded(GtkDialog*, gint response, gpointer data)
{
    auto* chooser = static_cast<Chooser*>(data);
    const HWND dialog = chooser->dialog;
    const bool accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
    chooser->renderer->later(
        [renderer = chooser->renderer, dialog, accepted] { renderer->feedChooser(dialog, true, accepted); });
}

// Enter in the chooser's name or location entry: the toolkit makes OK usable for a typed name only
// a moment after the last key (when it takes the text as the selection), and an Enter within that
// moment would find OK unusable and be lost. A name typed is a choice: OK is made usable for it at
// once, when the model's OK is, and the toolkit's own checks of the name run as for a click.
gboolean enterInChooser(GtkWidget* window, GdkEventKey* event, gpointer data)
{
    const guint key = event->keyval;
    if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter) {
        return FALSE;
    }
    auto* chooser = static_cast<Chooser*>(data);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (!focus || !GTK_IS_ENTRY(focus) || std::string(G_OBJECT_TYPE_NAME(focus)) != "GtkFileChooserEntry" ||
        gtk_entry_get_text_length(GTK_ENTRY(focus)) == 0 || !IsWindowEnabled(chooser->control(IDOK))) {
        return FALSE;
    }
    gtk_dialog_set_response_sensitive(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT, TRUE);
    return FALSE; // the entry takes the key as always: it activates OK
}

// The wx patterns of the model's filters: "description|patterns|...".
wxString wildcardOf(const FileDialogView& view)
{
    wxString wildcard;
    for (const auto& [description, patterns] : view.filters) {
        if (!wildcard.empty()) {
            wildcard += "|";
        }
        wildcard += nativeText(description) + "|" + nativeText(patterns);
    }
    return wildcard;
}

} // namespace

void Renderer::feedChooser(HWND dialog, bool responded, bool accepted)
{
    auto found = choosers.find(dialog);
    if (found == choosers.end()) {
        return;
    }
    std::shared_ptr<Chooser> chooser = found->second; // the model may end the dialog meanwhile
    if (!responded) {
        chooser->feedSelection();
        chooser->feedFilter();
    } else if (accepted) {
        chooser->accept();
    } else {
        chooser->cancel();
    }
}

bool Renderer::showChooser(HWND dialog)
{
    if (choosers.count(dialog)) {
        return true;
    }
    std::optional<FileDialogView> file = fileDialogView(dialog);
    std::optional<FolderBrowserView> browser = file ? std::nullopt : folderBrowserView(dialog);
    if (!file && !browser) {
        return false;
    }
    destroy(dialog); // the natives made for it as a plain dialog go: the chooser stands for it
    auto chooser = std::make_shared<Chooser>();
    chooser->renderer = this;
    chooser->dialog = dialog;
    chooser->folder = browser.has_value();
    HWND owner = GetAncestor(GetParent(dialog), GA_ROOT);
    wxWindow* parent = owner ? nativeOf(owner) : nullptr;
    const wxString title = nativeText(modelText(dialog));
    if (file) {
        // The name is the model's (edt1): a Linux path, or a name in the initial folder.
        std::filesystem::path name(toUtf8(modelText(chooser->control(edt1))));
        std::string folder = file->initialFolder;
        if (name.is_absolute()) {
            folder = name.parent_path().string();
            name = name.filename();
        }
        if (folder.empty()) {
            std::error_code ignored;
            folder = std::filesystem::current_path(ignored).string();
        }
        // The checks of OFN_FILEMUSTEXIST and OFN_OVERWRITEPROMPT are the model's, so that each
        // question is asked once: the chooser is given neither.
        auto* native = new wxFileDialog(parent, title, wxString::FromUTF8(folder), wxEmptyString, wildcardOf(*file),
                                        (file->open ? wxFD_OPEN : wxFD_SAVE) | (parent ? 0 : wxDIALOG_NO_PARENT));
        if (!file->filters.empty()) {
            native->SetFilterIndex(static_cast<int>(SendMessageW(chooser->control(cmb1), CB_GETCURSEL, 0, 0)));
        }
        chooser->native = native;
        chooser->gtk = static_cast<GtkWidget*>(native->GetHandle());
        // The name as the model has it (wx would give it the filter's extension).
        if (!name.empty() && chooser->gtk && GTK_IS_FILE_CHOOSER(chooser->gtk)) {
            if (file->open) {
                gtk_file_chooser_set_filename(chooser->chooser(), (std::filesystem::path(folder) / name).c_str());
            } else {
                gtk_file_chooser_set_current_name(chooser->chooser(), name.c_str());
            }
        }
        if (chooser->control(chx1)) {
            gtk_file_chooser_add_choice(chooser->chooser(), readOnlyChoice, "Open as read-only", nullptr, nullptr);
        }
        chooser->filter = native->GetFilterIndex();
    } else {
        // A browser given no folder starts in the user's home folder (else the current one): the
        // toolkit's own start, its recent places, is no folder, and OK would stay unusable.
        std::string start = browser->root;
        if (start.empty()) {
            start = g_get_home_dir(); // never null: GLib falls back to the password entry or "/"
        }
        std::error_code ignored;
        if (start.empty() || !std::filesystem::is_directory(start, ignored)) {
            start = std::filesystem::current_path(ignored).string();
        }
        auto* native = new wxDirDialog(parent, title, wxString::FromUTF8(start),
                                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST | (parent ? 0 : wxDIALOG_NO_PARENT));
        chooser->native = native;
        chooser->gtk = static_cast<GtkWidget*>(native->GetHandle());
        // The browser's title and status texts under the chooser.
        GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        chooser->instruction = gtk_label_new(nullptr);
        chooser->status = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(chooser->instruction), 0);
        gtk_label_set_xalign(GTK_LABEL(chooser->status), 0);
        gtk_box_pack_start(GTK_BOX(texts), chooser->instruction, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(texts), chooser->status, FALSE, FALSE, 0);
        gtk_widget_show_all(texts);
        gtk_file_chooser_set_extra_widget(chooser->chooser(), texts);
    }
    if (!chooser->gtk || !GTK_IS_FILE_CHOOSER_DIALOG(chooser->gtk)) {
        logSkipped("a file chooser could not be made: the dialog stays in the model");
        return true;
    }
    // wx's own answer to the chooser's response would end it: the model's dialog answers instead.
    g_signal_handlers_disconnect_matched(
        chooser->gtk, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
        g_signal_lookup("response", GTK_TYPE_DIALOG), 0, nullptr, nullptr, chooser->native);
    g_signal_connect(chooser->gtk, "response", G_CALLBACK(responded), chooser.get());
    g_signal_connect(chooser->gtk, "selection-changed", G_CALLBACK(selectionChanged), chooser.get());
    if (chooser->folder) {
        // A browser without a selection chooses the folder it shows.
        g_signal_connect(chooser->gtk, "current-folder-changed", G_CALLBACK(selectionChanged), chooser.get());
    }
    g_signal_connect(chooser->gtk, "notify::filter", G_CALLBACK(filterChanged), chooser.get());
    g_signal_connect(chooser->gtk, "key-press-event", G_CALLBACK(enterInChooser), chooser.get());
    chooser->native->Bind(wxEVT_CLOSE_WINDOW, [this, dialog](wxCloseEvent& event) {
        if (event.CanVeto()) {
            event.Veto();
        }
        later([this, dialog] { feedChooser(dialog, true, false); });
    });
    chooser->native->Bind(wxEVT_BUTTON, [this, dialog](wxCommandEvent& event) {
        if (event.GetId() != wxID_OK && event.GetId() != wxID_CANCEL) {
            event.Skip();
            return;
        }
        const bool accepted = event.GetId() == wxID_OK;
        later([this, dialog, accepted] { feedChooser(dialog, true, accepted); });
    });
    // The chooser takes its size from the desktop's settings when it maps (the last one's, or
    // a default larger than a small screen): it is made to fit the work area then, and again
    // with the window manager's frame once that is known.
    keepInWorkArea(chooser->gtk);
    choosers[dialog] = chooser;
    chooser->mirror();
    chooser->native->Show(true);
    return true;
}

bool Renderer::chooserChanged(HWND window)
{
    auto found = choosers.find(window);
    if (found == choosers.end()) {
        found = choosers.find(GetParent(window));
    }
    if (found == choosers.end()) {
        return false;
    }
    found->second->mirror();
    return true;
}

void Renderer::chooserGone(HWND dialog)
{
    choosers.erase(dialog);
}

} // namespace platform::ui::wx
