// The open and save dialogs and the folder browser shown as the desktop's file chooser: chosen
// through GTK, their answers reach the record as on the model's own road, the hook and the
// callback hear the chooser's selection, and OK's sensitivity follows the callback.
#include "DesktopHelpers.h"

#include "ui/FileDialogs.h"
#include "ui/FolderBrowser.h"
#include "ui/MessageBox.h"
#include "ui/User.h"

#include "testing/TempFolder.h"
#include "win32/files/NativePath.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace FileChooserTest_test {

using namespace DesktopTest;

// The file chooser being shown (null: none).
GtkWidget* shownChooser()
{
    // The search goes by widget type, so a message box shown over the chooser is not taken for it.
    // Tests also call this after the dialog call returns, to check that no chooser is left.
    return shownWindowOf(GTK_TYPE_FILE_CHOOSER_DIALOG);
}

// The button is found by its response id, not its label, so the wording does not matter. GTK gives
// null when the dialog has no button for that response.
GtkWidget* acceptButton(GtkWidget* chooser)
{
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

GtkWidget* cancelButton(GtkWidget* chooser)
{
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
}

// The chooser shown for the modal that has begun, drawn.
GtkWidget* drawnChooser()
{
    // The condition assigns while it tests, so the widget from the last look is the one returned.
    // When the wait runs out the failure is recorded but null still comes back, so callers must
    // assert on the result before using it.
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return (chooser = shownChooser()) != nullptr; })) << "no file chooser was shown";
    if (chooser) {
        EXPECT_TRUE(waitUntilGtkDrawn(chooser));
    }
    return chooser;
}

// Answers the next native message box, from inside its own loop (the toolkit's), once it is
// drawn; `answered` is set then. The watch looks every 20 ms.
void answerNextMessageBox(int response, bool& answered)
{
    // What the timer needs travels in this heap block, because the function returns long before
    // the box appears. Only the address of `answered` is kept, so the caller's flag must outlive
    // the watch.
    struct Watch {
        int response;
        bool* answered;
    };
    // The unary plus turns each captureless lambda into the plain function pointer that GLib
    // takes. The last argument is the destroy function: GLib calls it when the source is removed,
    // which frees the Watch.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        +[](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            GtkWidget* box = shownMessageDialog();
            // A box that exists but is not yet mapped is left for the next tick.
            if (!box || !gtk_widget_get_mapped(box)) {
                return G_SOURCE_CONTINUE;
            }
            gtk_dialog_response(GTK_DIALOG(box), watch->response);
            *watch->answered = true;
            return G_SOURCE_REMOVE;
        },
        new Watch{response, &answered}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

// What a file dialog's hook heard: the name (CDM_GETSPEC) at each CDN_SELCHANGE.
std::vector<std::u16string> specs;

// The hook is a plain function without data of its own, so what it hears goes into the namespace's
// `specs`. Returning 0 leaves the message to the dialog's default handling.
UINT_PTR recordingHook(HWND hook, UINT message, WPARAM, LPARAM lParam)
{
    // The order of the tests matters: lParam points to an NMHDR only for WM_NOTIFY, so the message
    // is checked before the pointer is followed.
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == CDN_SELCHANGE) {
        char16_t spec[MAX_PATH] = {};
        // An Explorer-style hook receives the handle of a child dialog. The CDM messages belong to
        // the file dialog itself, which is that child's parent.
        SendMessageW(GetParent(hook), CDM_GETSPEC, MAX_PATH, reinterpret_cast<LPARAM>(spec));
        specs.emplace_back(spec);
    }
    return 0;
}

class FileChooser : public Desktops {
protected:
    void SetUp() override
    {
        Desktops::SetUp();
        // One file matches the first filter and the other only "All files". Both lie in the folder
        // that the record names as its initial directory.
        folder.write("images/a.bin", "a");
        folder.write("images/b.txt", "b");
        // `specs` outlives the fixture, so names heard in an earlier test would otherwise satisfy
        // this test's wait.
        specs.clear();
        record.lStructSize = sizeof record;
        // `name` goes both ways: its text on entry is the proposed name, and on success it holds
        // the full path. The size given next counts characters, not bytes.
        record.lpstrFile = name;
        record.nMaxFile = MAX_PATH;
        record.lpstrInitialDir = initial.c_str();
        // Filters are pairs of label and pattern, each ended by a null, and an empty string closes
        // the list. The literal's own terminator supplies that last null. The index below counts
        // from 1, so 1 is the "*.bin" pair.
        record.lpstrFilter = u"Images (*.bin)\0*.bin\0All files\0*.*\0";
        record.nFilterIndex = 1;
    }
    // The same file is spelled in two ways: this form is what the model takes and returns, while
    // nativePath gives the form that GTK takes.
    std::u16string programPath(const std::string& file) const { return platform::fromNative(folder.native(file)); }
    std::string nativePath(const std::string& file) const { return folder.native(file); }

    ZelkTest::TempFolder folder;
    // This reads `folder` through programPath, so it must stay declared after it: members are
    // initialised in order of declaration.
    std::u16string initial = programPath("images");
    char16_t name[MAX_PATH] = {};
    OPENFILENAMEW record{};
};

TEST_F(FileChooser, OpenTakesTheChoosersFileTellsTheHookAndKeepsTheReadOnlyChoice)
{
    record.lpstrTitle = u"Choose a flash image";
    record.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK;
    // The hook is used only because OFN_ENABLEHOOK is among the flags.
    record.lpfnHook = &recordingHook;
    // The steps are handed over before the dialog call, because GetOpenFileNameW does not return
    // until the chooser has been answered. The checks on the record therefore come after it.
    duringModal([&](HWND) {
        GtkWidget* chooser = drawnChooser();
        ASSERT_NE(chooser, nullptr);
        captureGtkWindow(chooser, "ui-file-open");
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose a flash image");
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
        EXPECT_EQ(g_slist_length(filters), 2u);
        // The list cells are the caller's to free, but the filters in them still belong to the
        // chooser.
        g_slist_free(filters);
        GtkFileFilter* shownFilter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
        ASSERT_NE(shownFilter, nullptr);
        // A result of 0 from rfind at position 0 means "starts with", so the chooser's label may
        // carry more text after the caption.
        EXPECT_EQ(std::string(gtk_file_filter_get_name(shownFilter)).rfind("Images (*.bin)", 0), 0u);

        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), nativePath("images/a.bin").c_str());
        // GTK settles a selection asynchronously while its loop runs. Waiting for the hook to hear
        // the name also makes sure that the file is selected before OK is clicked.
        EXPECT_TRUE(pumpUntil([] { return !specs.empty() && specs.back() == u"a.bin"; }))
            << "the hook did not hear the chooser's selection";
        // Without OFN_HIDEREADONLY the chooser offers the read-only choice, which the answer keeps.
        gtk_file_chooser_set_choice(GTK_FILE_CHOOSER(chooser), "read-only", "true");
        clickGtkWidget(acceptButton(chooser));
    });
    ASSERT_TRUE(GetOpenFileNameW(&record)) << CommDlgExtendedError();
    EXPECT_EQ(std::u16string(name), programPath("images/a.bin"));
    // Both offsets count characters from the start of `name`. The extension's points past the dot,
    // so for "a.bin" it is the file offset plus 2.
    EXPECT_EQ(std::u16string(name + record.nFileOffset), u"a.bin");
    EXPECT_EQ(std::u16string(name + record.nFileExtension), u"bin");
    EXPECT_EQ(record.nFilterIndex, 1u);
    // The flag was not set on entry, so finding it here shows that the chooser's choice was
    // written back.
    EXPECT_TRUE(record.Flags & OFN_READONLY);
    EXPECT_EQ(shownChooser(), nullptr);
}

TEST_F(FileChooser, SaveAsksBeforeReplacingThroughTheModelAndKeepsTheChooserOpenOnNo)
{
    record.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    record.lpstrDefExt = u"txt";
    // Only one character is copied. The rest of `name` is still zero from its initialiser, which
    // terminates the string.
    std::u16string{u"b"}.copy(name, 1);
    duringModal([&](HWND) {
        GtkWidget* chooser = drawnChooser();
        ASSERT_NE(chooser, nullptr);
        captureGtkWindow(chooser, "ui-file-save");
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save As");
        // "b" gets the default extension, names an existing file, and the model asks once.
        for (int answer : {GTK_RESPONSE_NO, GTK_RESPONSE_YES}) {
            bool answered = false;
            // The watch is armed before the click, because the box runs its own loop and must be
            // answered from inside it.
            answerNextMessageBox(answer, answered);
            clickGtkWidget(acceptButton(chooser));
            ASSERT_TRUE(pumpUntil([&] { return answered; })) << "the model asked nothing";
            if (answer == GTK_RESPONSE_NO) {
                // The refused box has to be gone before the next round, or the new watch could
                // find it and answer it instead of the second question.
                EXPECT_TRUE(pumpUntil([] { return shownMessageDialog() == nullptr; }));
                EXPECT_EQ(shownChooser(), chooser) << "a refused name closed the chooser";
            }
        }
    });
    ASSERT_TRUE(GetSaveFileNameW(&record)) << CommDlgExtendedError();
    EXPECT_EQ(std::u16string(name), programPath("images/b.txt"));
    const std::vector<platform::ui::MessageBoxRecord> asked = platform::ui::messageBoxLog();
    // The log may hold boxes from before this test, so the two answers are read from its end: the
    // last is Yes and the one before it No.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_NE(asked.back().text.find(u"already exists"), std::u16string::npos);
    EXPECT_EQ(asked.back().answer, IDYES);
    EXPECT_EQ(asked[asked.size() - 2].answer, IDNO);
}

// Typed into the chooser through XTest: the keyboard goes where the pointer is.
void typeIntoChooser(GtkWidget* chooser, const std::string& text)
{
    // The target is the middle of the window: its top left corner plus half its size.
    const wxRect shown = screenRectOf(chooser);
    ASSERT_TRUE(movePointerTo(shown.GetPosition() + shown.GetSize() / 2));
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.Text(text.c_str()));
}

// A name typed into the chooser and entered at once, the Enter on the heels of the last letter, is
// the answer: a new name in a Save chooser, a path typed after Ctrl+L in an Open chooser.
TEST_F(FileChooser, ANameTypedAndEnteredAtOnceIsTheAnswer)
{
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "open");
        // The save round leaves a full path in `name`, which the open round would otherwise take
        // as its proposed name.
        name[0] = 0;
        record.Flags =
            OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
        // The log's length is taken anew in each round, so the comparison below counts only
        // questions asked during this dialog.
        const std::size_t asked = platform::ui::messageBoxLog().size();
        duringModal([&](HWND) {
            GtkWidget* chooser = drawnChooser();
            ASSERT_NE(chooser, nullptr);
            if (!save) {
                // Ctrl+L opens the location entry of an Open chooser. A Save chooser already has a
                // name entry, so the shortcut is not needed there.
                typeKey('l', wxMOD_CONTROL);
            }
            // An ASSERT that fails in a helper leaves only the helper. This wrapper also ends the
            // steps here, so Enter is not pressed after a failed typing.
            ASSERT_NO_FATAL_FAILURE(typeIntoChooser(chooser, save ? "fresh.bin" : nativePath("images/a.bin")));
            typeKey(WXK_RETURN);
        });
        ASSERT_TRUE(save ? GetSaveFileNameW(&record) : GetOpenFileNameW(&record)) << CommDlgExtendedError();
        EXPECT_EQ(std::u16string(name), programPath(save ? "images/fresh.bin" : "images/a.bin"));
        EXPECT_EQ(platform::ui::messageBoxLog().size(), asked) << "the name needed no question";
    }
}

TEST_F(FileChooser, CancelAnswersFalseWithoutAFailure)
{
    record.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
    duringModal([&](HWND) {
        GtkWidget* chooser = drawnChooser();
        ASSERT_NE(chooser, nullptr);
        clickGtkWidget(cancelButton(chooser));
    });
    EXPECT_FALSE(GetOpenFileNameW(&record));
    // A false answer alone could be a cancel or an error. Zero here is what marks it as a cancel.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(shownChooser(), nullptr);
}

// A browser's caller that allows only folders named "good...", telling why in its status text.
struct Browser {
    std::vector<std::u16string> selections;
    // A static member has no object of its own, so the Browser comes back through `data`, which is
    // the address the test puts in lParam of BROWSEINFOW.
    static int callback(HWND window, UINT message, LPARAM lParam, LPARAM data)
    {
        auto& self = *reinterpret_cast<Browser*>(data);
        if (message == BFFM_SELCHANGED) {
            char16_t path[MAX_PATH] = {};
            SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
            self.selections.emplace_back(path);
            // The leaf is what follows the last backslash, so a path ending in "\builds\good one"
            // gives "good one". Without a backslash, npos + 1 wraps to 0 and the whole text is
            // kept.
            const std::u16string leaf = self.selections.back().substr(self.selections.back().find_last_of(u'\\') + 1);
            const bool good = leaf.rfind(u"good", 0) == 0;
            // The text goes out before OK's state. The test waits for OK to change and then reads
            // the status at once, so the reverse order could show it the old text.
            SendMessageW(window, BFFM_SETSTATUSTEXTW, 0,
                         reinterpret_cast<LPARAM>(good ? u"A good folder" : u"Not this one"));
            SendMessageW(window, BFFM_ENABLEOK, 0, good);
        }
        return 0;
    }
};

// The status text the chooser shows under its folders (the second label of its extra widget;
// empty while hidden).
std::string statusShown(GtkWidget* chooser)
{
    GtkWidget* texts = gtk_file_chooser_get_extra_widget(GTK_FILE_CHOOSER(chooser));
    if (!texts) {
        return {};
    }
    GList* labels = gtk_container_get_children(GTK_CONTAINER(texts));
    auto* status = g_list_length(labels) == 2 ? static_cast<GtkWidget*>(g_list_nth_data(labels, 1)) : nullptr;
    // The label owns the text that GTK returns, so it is copied into the string before anything
    // else runs.
    std::string text = status && gtk_widget_get_visible(status) ? gtk_label_get_text(GTK_LABEL(status)) : "";
    g_list_free(labels);
    return text;
}

// A browser given no folder starts in the user's home folder with OK usable, and a folder typed
// after Ctrl+L and entered is the answer.
TEST_F(FileChooser, FolderBrowserWithoutAFolderStartsHomeAndTakesATypedPath)
{
    // The file is empty because only its folder matters: writing it creates "builds/typed".
    folder.write("builds/typed/x", "");
    char16_t display[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.pszDisplayName = display;
    info.lpszTitle = u"Select the build folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    duringModal([&](HWND) {
        GtkWidget* chooser = drawnChooser();
        ASSERT_NE(chooser, nullptr);
        GtkWidget* ok = acceptButton(chooser);
        ASSERT_NE(ok, nullptr);
        gchar* shown = nullptr;
        EXPECT_TRUE(toolkitUntil([&] {
            // Each look returns a new string, so the one from the look before is freed first. The
            // last one is kept for the comparison and freed after it.
            g_free(shown);
            shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            return shown != nullptr;
        })) << "the chooser shows no folder";
        EXPECT_EQ(std::string(shown ? shown : ""), std::string(g_get_home_dir()));
        g_free(shown);
        EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_sensitive(ok) != FALSE; })) << "OK is not usable";
        captureGtkWindow(chooser, "ui-folder-browser-home");
        const wxRect area = screenRectOf(chooser);
        // The pointer is moved before Ctrl+L because key presses go to the window under it.
        // typeIntoChooser moves it too, but only after the shortcut.
        ASSERT_TRUE(movePointerTo(area.GetPosition() + area.GetSize() / 2));
        typeKey('l', wxMOD_CONTROL);
        ASSERT_NO_FATAL_FAILURE(typeIntoChooser(chooser, nativePath("builds/typed")));
        typeKey(WXK_RETURN);
    });
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    ASSERT_NE(chosen, nullptr);
    char16_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
    // The returned item list belongs to the caller, so it is freed once its path has been read.
    ILFree(chosen);
    EXPECT_EQ(std::u16string(path), programPath("builds/typed"));
    EXPECT_EQ(shownChooser(), nullptr);
}

TEST_F(FileChooser, FolderBrowserFollowsItsCallbackForOkAndStatusAndAnswersTheFolder)
{
    folder.write("builds/good one/x", "");
    folder.write("builds/bad/x", "");
    Browser caller;
    char16_t display[MAX_PATH] = {};
    IShellFolder* desktopFolder = nullptr;
    ASSERT_EQ(SHGetDesktopFolder(&desktopFolder), S_OK);
    std::u16string rootText = programPath("builds");
    PIDLIST_RELATIVE root = nullptr;
    // ParseDisplayName takes a writable buffer, hence the named string. A list relative to the
    // desktop folder is also a complete one, so it can serve as the browser's root.
    ASSERT_EQ(desktopFolder->ParseDisplayName(nullptr, nullptr, rootText.data(), nullptr, &root, nullptr), S_OK);
    BROWSEINFOW info{};
    info.pidlRoot = root;
    info.pszDisplayName = display;
    info.lpszTitle = u"Select the build folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    info.lpfn = &Browser::callback;
    info.lParam = reinterpret_cast<LPARAM>(&caller);
    duringModal([&](HWND) {
        GtkWidget* chooser = drawnChooser();
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        GtkWidget* ok = acceptButton(chooser);
        ASSERT_NE(ok, nullptr);
        struct Step {
            const char* folder;
            bool enabled;
            const char* status;
        };
        // The refused folder comes first and the allowed one last, so OK is seen both disabled and
        // enabled, and ends up usable for the click.
        for (const Step& step :
             {Step{"builds/bad", false, "Not this one"}, Step{"builds/good one", true, "A good folder"}}) {
            SCOPED_TRACE(step.folder);
            const std::u16string expected = programPath(step.folder);
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), nativePath(step.folder).c_str());
            // The callback is awaited before OK is looked at, since until then the button may
            // still show the state of the previous selection.
            EXPECT_TRUE(pumpUntil([&] { return !caller.selections.empty() && caller.selections.back() == expected; }))
                << "the callback did not hear the chooser's selection";
            EXPECT_TRUE(pumpUntil([&] { return (gtk_widget_get_sensitive(ok) != FALSE) == step.enabled; }))
                << "OK's sensitivity did not follow BFFM_ENABLEOK";
            EXPECT_EQ(statusShown(chooser), step.status);
        }
        ASSERT_TRUE(waitUntilGtkDrawn(chooser));
        captureGtkWindow(chooser, "ui-folder-browser");
        clickGtkWidget(ok);
    });
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    // The root list must live until the browser returns. It is freed before the assertion, so that
    // a failed one does not leak it.
    ILFree(root);
    ASSERT_NE(chosen, nullptr);
    char16_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
    ILFree(chosen);
    EXPECT_EQ(std::u16string(path), programPath("builds/good one"));
    EXPECT_EQ(std::u16string(display), u"good one");
    EXPECT_EQ(shownChooser(), nullptr);
}

} // namespace FileChooserTest_test
