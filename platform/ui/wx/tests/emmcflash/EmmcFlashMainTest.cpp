// ZelkEmmcFlash's main dialog drawn natively, as the model holds it, with the program's own port
// controls over a stand-in server holding a stand-in phone, with its file and folder choosers
// and its fuse dialog; at scale 1 and, in a child on an X server of its own, at GDK_SCALE=2
// (about twice as large, no label or button cut short).
#include "DesktopHelpers.h"
#include "DialogTestSupport.h"
#include "FakePorts.h"
#include "PandryDialog.h"
#include "PandryResource.h"
#include "WindowProperties.h"

#include "Resource.h"
#include "SampleUSBStorageApp.h"
#include "SampleUSBStorageDlg.h"

#include "devices/Disks.h"
#include "devices/tests/DiskTree.h"
#include "testing/TempFolder.h"
#include "ui/Dialog.h"
#include "ui/User.h"
#include "ui/wx/Text.h"
#include "win32/text/Utf8.h"
#include "win32/windows/WindowHooks.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace EmmcFlashMainTest_test {

using namespace DesktopTest;

// Every caption and cell of the device list shows whole: its column is wider than its text by
// at least the margins the list draws it within.
void expectDeviceListTextsWhole(HWND dialog)
{
    auto* list = dynamic_cast<wxListCtrl*>(desktop->nativeOf(GetDlgItem(dialog, IDC_DEVICE_LIST)));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetColumnCount(), 9);
    constexpr int margins = 8;
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(list->GetColumn(column, heading));
        const int width = list->GetColumnWidth(column);
        EXPECT_LE(list->GetTextExtent(heading.GetText()).x + margins, width)
            << "caption \"" << heading.GetText() << "\"";
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const wxString cell = list->GetItemText(row, column);
            EXPECT_LE(list->GetTextExtent(cell).x + margins, width) << "row " << row << " cell \"" << cell << "\"";
        }
    }
}

// Buttons side by side in the template keep their gaps natively (GTK grows a button too narrow
// for its caption about its centre, into its neighbour's gap), to within the pixels of a
// button's rounding.
void expectButtonGapsKept(HWND dialog)
{
    const int rows[][3] = {
        {IDC_ENTER_DOWNLOAD_MODE, IDC_PANDRY, 0},
        {IDC_LOAD_RAW_PROGRAM, IDC_LOAD_PATCH, IDC_LOAD_BUILD_CONTENTS},
        {IDC_DOWNLOAD, IDC_CANCEL_OPERATION, IDOK},
    };
    for (const auto& row : rows) {
        for (size_t i = 0; i + 1 < 3 && row[i + 1] != 0; ++i) {
            HWND left = GetDlgItem(dialog, row[i]);
            HWND right = GetDlgItem(dialog, row[i + 1]);
            RECT a{};
            RECT b{};
            GetWindowRect(left, &a);
            GetWindowRect(right, &b);
            const int modelGap = b.left - a.right;
            const wxWindow* nativeLeft = desktop->nativeOf(left);
            const wxWindow* nativeRight = desktop->nativeOf(right);
            const int nativeGap =
                nativeLeft->ToDIP(nativeRight->GetRect().GetLeft() - nativeLeft->GetRect().GetRight() - 1);
            EXPECT_GE(nativeGap, modelGap - 2) << "between controls " << row[i] << " and " << row[i + 1] << ": "
                                               << nativeGap << " pixels for the template's " << modelGap;
        }
    }
}

// The dialog's file chooser (Load XML...) and folder chooser (a search path's "..."), each shown
// by its button's command, drawn, pictured as <name><suffix>, checked for clipped texts and
// cancelled.
void pictureChoosers(HWND dialog, const std::string& suffix)
{
    // The file chooser opens in the working folder: one of the test's own, so that each run's
    // picture shows the same.
    ZelkTest::TempFolder folder;
    folder.write("images/rawprogram0.xml", "<data/>");
    folder.write("images/patch0.xml", "<patches/>");
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(folder.native("images"));
    struct Chooser {
        int button;
        std::string name;
        GtkFileChooserAction action;
    };
    const Chooser choosers[] = {
        {IDC_LOAD_RAW_PROGRAM, "ZelkEmmcFlash-file-chooser", GTK_FILE_CHOOSER_ACTION_OPEN},
        {IDC_BROWSE_SEARCH_PATH2, "ZelkEmmcFlash-folder-chooser", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER},
    };
    for (const Chooser& c : choosers) {
        SCOPED_TRACE(c.name);
        bool pictured = false;
        duringModal([&](HWND) {
            GtkWidget* chooser = nullptr;
            ASSERT_TRUE(toolkitUntil([&] {
                return (chooser = shownWindowOf(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr;
            })) << "no chooser was shown";
            ASSERT_TRUE(waitUntilGtkDrawn(chooser));
            EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), c.action);
            const wxRect area = workAreaOf(chooser);
            // With its window manager's frame, once the chooser is fitted with it.
            EXPECT_TRUE(toolkitUntil([&] { return area.Contains(framedRectOf(chooser)); }, 5))
                << "the chooser is " << framedRectOf(chooser).width << "x" << framedRectOf(chooser).height
                << " framed on a work area of " << area.width << "x" << area.height;
            captureGtkWindow(chooser, c.name + suffix);
            expectGtkNothingClipped(chooser);
            clickGtkWidget(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL));
            pictured = true;
        });
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, c.button)));
        EXPECT_TRUE(pictured);
        EXPECT_EQ(shownWindowOf(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr) << "the chooser stayed open";
    }
    std::filesystem::current_path(working);
}

// The application with a profile of its own, connected to a stand-in server whose one port
// holds a stand-in phone in download mode, remembered as the dialog's port: the dialog's port
// view (the program's own) shows it in its drop-down. The disks are stand-ins too (the disk
// tree of the test's state root), so each picture shows the same rows whatever machine runs it:
// a card reader with a mounted card and a fixed disk that holds "/".
class EmmcFlashMain : public Desktops {
protected:
    void SetUp() override
    {
        Desktops::SetUp();
        disks.addDisk({"sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 131072, 512,
                       true, false, "Generic", "Card Reader", "", "", ""});
        disks.addPartition("sdb", "sdb1", 1, "8:17", 131008);
        disks.addLabel("CARD", "sdb1");
        disks.addDisk({"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1048576, 512, false,
                       false, "ATA", "Fixed Disk", "", "", ""});
        disks.addPartition("sda", "sda1", 1, "8:1", 1046528);
        disks.setMountInfo("27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                           "40 27 8:17 / /media/card rw,nosuid - vfat /dev/sdb1 rw\n");
        ASSERT_TRUE(portControls.registered());
        phone.mode = modeDownload;
        registry.ports = {{5, u"COM5", u"bench", portConfigRunning, &phone}};
        server.resources = static_cast<ITovikResources*>(&registry);
        server.registerInProcess();
        app = std::make_unique<CSampleUSBStorageApp>(std::vector<std::string>{});
        app->SetRegistryKey(u"Brevanta");
        ASSERT_EQ(app->GetServerClient().Connect(u"ZelkEmmcFlash"), S_OK);
        app->WriteProfileString(u"Init", u"Port", u"COM5");
        // The toolkit's complaints about what it was asked (a window made 0 pixels wide) are
        // faults of the renderer: the dialog's windows, its hidden ones included, ask for none.
        toolkitComplaints = g_log_set_handler(
            "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer complaints) {
                static_cast<std::vector<std::string>*>(complaints)->push_back(message ? message : "");
            },
            &complaints);
    }
    void TearDown() override
    {
        if (app) {
            app->GetServerClient().Disconnect();
        }
        app.reset();
        g_log_remove_handler("Gtk", toolkitComplaints);
        for (const std::string& complaint : complaints) {
            EXPECT_EQ(complaint.find("gtk_window_resize"), std::string::npos) << complaint;
        }
    }
    guint toolkitComplaints = 0;
    std::vector<std::string> complaints;

    // The dialog drawn and compared with the model, its texts checked, its choosers pictured
    // with the suffix (none: not), ended with a native click on Close; its size in the
    // display's own pixels.
    wxSize drawMainDialog(const std::string& name, bool measureClipping,
                          const std::optional<std::string>& choosers = std::nullopt)
    {
        SampleUSBStorageDlg dialog;
        wxSize size;
        duringModal([&](HWND shown) {
            EXPECT_EQ(modelText(shown), u"ZelkEmmcFlash");
            struct Text {
                int id;
                const char16_t* text;
                bool enabled;
            };
            const Text texts[] = {
                {IDC_ENTER_DOWNLOAD_MODE, u"Download mode...", true},
                {IDC_REPAIR, u"Repair phone", true},
                {IDC_UPGRADE, u"Write image to storage device", true},
                {IDC_NV_BACKUP, u"Back up and restore NV items", true},
                {IDC_DOWNLOAD, u"Start", false},
                {IDC_CANCEL_OPERATION, u"Cancel", false},
                {IDOK, u"Close", true},
            };
            for (const Text& t : texts) {
                SCOPED_TRACE("control " + std::to_string(t.id));
                EXPECT_EQ(modelText(GetDlgItem(shown, t.id)), t.text);
                EXPECT_EQ(IsWindowEnabled(GetDlgItem(shown, t.id)) != FALSE, t.enabled);
            }
            // The port view is a native drop-down showing the remembered port's phone.
            wxChoice* ports = nullptr;
            std::vector<HWND> view = descendants(GetDlgItem(shown, IDC_PORT_VIEW));
            view.push_back(GetDlgItem(shown, IDC_PORT_VIEW));
            for (HWND control : view) {
                ports = ports ? ports : dynamic_cast<wxChoice*>(desktop->nativeOf(control));
            }
            ASSERT_NE(ports, nullptr) << "the port view shows no native drop-down";
            // The stand-in disks, and no other: the rows the picture shows.
            auto* devices = dynamic_cast<wxListCtrl*>(desktop->nativeOf(GetDlgItem(shown, IDC_DEVICE_LIST)));
            ASSERT_NE(devices, nullptr);
            EXPECT_EQ(devices->GetItemCount(), 2);
            for (long row = 0; row < devices->GetItemCount(); ++row) {
                EXPECT_EQ(devices->GetItemText(row, 1).utf8_string().rfind(disks.path(), 0), 0u)
                    << "a disk of the machine: " << devices->GetItemText(row, 1);
            }
            EXPECT_EQ(ports->GetStringSelection(), "COM5 (bench): phone in download mode");
            drawAndCompare(shown, name);
            if (measureClipping) {
                expectNothingClipped(shown);
                expectDeviceListTextsWhole(shown);
                expectButtonGapsKept(shown);
            }
            if (choosers) {
                pictureChoosers(shown, *choosers);
            }
            wxWindow* top = desktop->nativeOf(shown);
            ASSERT_NE(top, nullptr);
            expectProgramIconOnTheDesktop(shown, top);
            scale = top->GetContentScaleFactor();
            size = top->GetSize() * scale;
            clickNatively(GetDlgItem(shown, IDOK));
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        return size;
    }

    double scale = 0; // of the drawn dialog's native
    ZelkTest::StateRoot root;
    DevicesTest::DiskTree disks{platform::devices::diskTreeFolder()};
    EmmcFlashTest::FakeDownloadPhone phone;
    EmmcFlashTest::FakeRegistry registry;
    EmmcFlashTest::FakeServer server;
    PortControls::ClassRegistration portControls;
    std::unique_ptr<CSampleUSBStorageApp> app;
};

class ScaledEmmcFlashMain : public EmmcFlashMain {
protected:
    void SetUp() override
    {
        if (!scaleTwoRun()) {
            GTEST_SKIP() << "runs in the child of EmmcFlashMain.AtScaleTwoIsTwiceAsLargeAndNothingIsClipped";
        }
        EmmcFlashMain::SetUp();
    }
};

// The fuse dialog over a phone in download mode, with a row: drawn as the model holds it,
// nothing clipped, ended with its Done button; its size in the display's own pixels.
wxSize drawFuseDialog(const std::string& name)
{
    EmmcFlashTest::FakeDownloadPhone phone;
    phone.mode = modeDownload;
    PandryDialog dialog(nullptr, &phone, 7);
    wxSize size;
    duringModal([&](HWND shown) {
        dialog.AddOrReplaceRow(0x00780000, true, 0, 0, u"secure boot");
        drawAndCompare(shown, name);
        expectNothingClipped(shown);
        wxWindow* top = desktop->nativeOf(shown);
        ASSERT_NE(top, nullptr);
        size = top->GetSize() * top->GetContentScaleFactor();
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    return size;
}

// The fuse dialog's menu and its commands have mnemonics, none shared; each menu of its menu bar
// opened by a click and left with Escape: the dialog stays open, and then Close ends it.
TEST_F(EmmcFlashMain, EscapeInAFuseMenuOpenedByTheMouseClosesOnlyTheMenu)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    EmmcFlashTest::FakeDownloadPhone phone;
    phone.mode = modeDownload;
    PandryDialog dialog(nullptr, &phone, 7);
    duringModal([&](HWND shown) {
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
        expectMnemonics(shown,
                        {"File", "Open Fuse List...", "Save Fuse List as Text...", "Save Fuse List as .c File..."});
        expectEscapeClosesEachMenuOnly(shown, [&] {
            auto modal = platform::ui::currentModal(GetCurrentThreadId());
            return modal && modal->window == shown && IsWindowVisible(shown);
        });
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// On any screen (run on 800x600 and on 1920x1080 at scale 2 as well, CMakeLists.txt) the main
// dialog, its file and folder choosers and the fuse dialog lie inside the work area, and every
// control can be reached, scrolled into view where a dialog is smaller than its content.
TEST_F(EmmcFlashMain, FitsTheWorkAreaWithItsChoosersAndTheFuseDialog)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    SampleUSBStorageDlg main;
    duringModal([&](HWND shown) {
        expectFitsTheWorkArea(shown, "ZelkEmmcFlash-main");
        pictureChoosers(shown, screenSuffix());
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(main.DoModal(), IDOK);
    EmmcFlashTest::FakeDownloadPhone phone;
    phone.mode = modeDownload;
    PandryDialog fuses(nullptr, &phone, 7);
    duringModal([&](HWND shown) {
        fuses.AddOrReplaceRow(0x00780000, true, 0, 0, u"secure boot");
        expectFitsTheWorkArea(shown, "ZelkEmmcFlash-fuses");
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(fuses.DoModal(), IDOK);
}

// A control's native rectangle from the corner of the dialog's content it lies on (which
// scrolls in a window smaller than it), in the model's pixels.
wxRect nativeRectIn(HWND dialog, int id)
{
    wxWindow* native = desktop->nativeOf(GetDlgItem(dialog, id));
    const wxRect on = native->GetScreenRect();
    const wxPoint corner = native->GetParent()->GetScreenPosition();
    return wxRect(native->ToDIP(on.GetPosition() - corner), native->ToDIP(on.GetSize()));
}

std::string describe(const wxRect& rect)
{
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
           std::to_string(rect.height);
}

// Resized by its user on any screen (run on
// 800x600 and on 1920x1080 at scale 2 as well): at the work area's size, and where the screen
// has room halfway between that and its template's, the log takes the room in both directions
// and the device list, progress bars and search path edits the width; the buttons stay at the
// bottom-right margins, those of the top row and the search paths at the right margin, and the
// rest where the template has them. Smaller than its template, it scrolls.
TEST_F(EmmcFlashMain, FitsTheWorkAreaResizedWithTheLogTakingTheRoom)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    SampleUSBStorageDlg main;
    duringModal([&](HWND shown) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(desktop->nativeOf(shown));
        ASSERT_NE(top, nullptr);
        ASSERT_TRUE(waitUntilDrawn(top));
        EXPECT_NE(GetWindowLongW(shown, GWL_STYLE) & WS_THICKFRAME, 0) << "the dialog can be resized";
        RECT made{};
        GetClientRect(shown, &made);
        const wxSize templateSize(made.right, made.bottom);
        // Each control's rectangle in the model, as laid out from the template.
        const auto modelRect = [shown](int id) {
            HWND control = GetDlgItem(shown, id);
            RECT rect{};
            GetWindowRect(control, &rect);
            POINT origin{0, 0};
            MapWindowPoints(control, shown, &origin, 1);
            return wxRect(origin.x, origin.y, rect.right - rect.left, rect.bottom - rect.top);
        };
        const int ids[] = {IDC_DEVICE_LIST,
                           IDC_STATUS_LOG,
                           IDC_ITEM_PROGRESS,
                           IDC_OVERALL_PROGRESS,
                           IDC_DOWNLOAD,
                           IDC_CANCEL_OPERATION,
                           IDOK,
                           IDC_PANDRY,
                           IDC_ENTER_DOWNLOAD_MODE,
                           IDC_SEARCH_PATH1,
                           IDC_PORT_VIEW,
                           IDC_FLASH_PROGRAMMER};
        std::map<int, wxRect> laidOut;
        for (int id : ids) {
            laidOut[id] = modelRect(id);
        }
        const wxRect area = workAreaOf(static_cast<GtkWidget*>(top->GetHandle()));
        // The window manager's frame included: a larger client would not fit, and the renderer
        // fits the model to what does.
        const wxSize decoration =
            framedRectOf(static_cast<GtkWidget*>(top->GetHandle())).GetSize() - top->GetClientSize();
        const wxSize whole = top->ToDIP(area.GetSize() - decoration);
        struct Case {
            std::string name;
            wxSize size; // the client size the user gives, in the model's pixels
        };
        std::vector<Case> cases{{"work-area", whole}};
        if (whole.x > templateSize.x && whole.y > templateSize.y) {
            cases.push_back({"halfway", templateSize + (whole - templateSize) / 2});
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // As the renderer gives a user's resize of the native (no window manager resizes
            // under Xvfb): the model no smaller than the template, over which a smaller native
            // scrolls.
            const wxSize model(std::max(c.size.x, templateSize.x), std::max(c.size.y, templateSize.y));
            ASSERT_TRUE(platform::resizeByUser(shown, SIZE_RESTORED, model.x, model.y));
            const int dx = model.x - templateSize.x;
            const int dy = model.y - templateSize.y;
            // What each control's rectangle is at this size: the template's, moved or grown.
            const auto expected = [&](int id) {
                wxRect rect = laidOut[id];
                switch (id) {
                case IDC_STATUS_LOG: rect.width += dx, rect.height += dy; break;
                case IDC_DEVICE_LIST:
                case IDC_SEARCH_PATH1: rect.width += dx; break;
                case IDC_PANDRY:
                case IDC_ENTER_DOWNLOAD_MODE: rect.x += dx; break;
                case IDC_ITEM_PROGRESS:
                case IDC_OVERALL_PROGRESS: rect.width += dx, rect.y += dy; break;
                case IDC_DOWNLOAD:
                case IDC_CANCEL_OPERATION:
                case IDOK: rect.x += dx, rect.y += dy; break;
                default: break;
                }
                return rect;
            };
            ASSERT_TRUE(toolkitUntil([&] {
                RECT client{};
                GetClientRect(shown, &client);
                return client.right == model.x && client.bottom == model.y &&
                       modelRect(IDC_STATUS_LOG) == expected(IDC_STATUS_LOG) &&
                       nativeRectIn(shown, IDC_STATUS_LOG) == expected(IDC_STATUS_LOG);
            })) << "the log is at "
                << describe(modelRect(IDC_STATUS_LOG)) << " in the model, "
                << describe(nativeRectIn(shown, IDC_STATUS_LOG)) << " natively, for "
                << describe(expected(IDC_STATUS_LOG));
            ASSERT_TRUE(waitUntilDrawn(top));
            for (int id : ids) {
                SCOPED_TRACE("control " + std::to_string(id));
                EXPECT_EQ(describe(modelRect(id)), describe(expected(id)));
                const wxRect native = nativeRectIn(shown, id);
                if (dynamic_cast<wxButton*>(desktop->nativeOf(GetDlgItem(shown, id)))) {
                    // GTK draws a button no smaller than it needs, grown about its centre.
                    const wxPoint centre = native.GetPosition() + native.GetSize() / 2;
                    const wxPoint want = expected(id).GetPosition() + expected(id).GetSize() / 2;
                    EXPECT_LE(std::abs(centre.x - want.x) + std::abs(centre.y - want.y), 2)
                        << describe(native) << " natively, for " << describe(expected(id));
                } else if (dynamic_cast<wxChoice*>(desktop->nativeOf(GetDlgItem(shown, id)))) {
                    // A drop-down is as high as its field, within its rectangle (which holds
                    // its list).
                    EXPECT_LE(native.height, expected(id).height) << describe(native);
                    EXPECT_EQ(describe(wxRect(native.GetPosition(), wxSize(native.width, expected(id).height))),
                              describe(expected(id)));
                } else {
                    EXPECT_EQ(describe(native), describe(expected(id)));
                }
            }
            // The buttons keep the template's margins from the bottom-right corner; the search
            // path edit and the Fuses button reach the right margin as Close does.
            EXPECT_EQ(model.x - expected(IDOK).GetRight(), templateSize.x - laidOut[IDOK].GetRight());
            EXPECT_EQ(model.y - expected(IDOK).GetBottom(), templateSize.y - laidOut[IDOK].GetBottom());
            EXPECT_EQ(expected(IDC_SEARCH_PATH1).GetRight(), expected(IDOK).GetRight());
            EXPECT_EQ(expected(IDC_PANDRY).GetRight(), expected(IDOK).GetRight());
            expectFitsTheWorkArea(shown, "ZelkEmmcFlash-main-resized-" + c.name);
        }
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(main.DoModal(), IDOK);
}

// With both search paths in use their edits and "..." buttons show: each button keeps its
// template rectangle (the theme's least button is taller than the edit beside it), so it is as
// tall as its edit, the two lie apart, and every control of the dialog ends inside the margin
// the leftmost controls keep from the left edge.
TEST_F(EmmcFlashMain, SearchPathButtonsKeepTheirRowsAndTheMargin)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    SampleUSBStorageDlg dialog;
    duringModal([&](HWND shown) {
        for (int box : {IDC_USE_SEARCH_PATH2, IDC_USE_SEARCH_PATH3}) {
            clickNatively(GetDlgItem(shown, box));
            ASSERT_TRUE(
                pumpUntil([&] { return SendMessageW(GetDlgItem(shown, box), BM_GETCHECK, 0, 0) == BST_CHECKED; }));
        }
        ASSERT_TRUE(pumpUntil([&] {
            wxWindow* button = desktop->nativeOf(GetDlgItem(shown, IDC_BROWSE_SEARCH_PATH3));
            return button && button->IsShownOnScreen();
        }));
        drawAndCompare(shown, "ZelkEmmcFlash-main-search-paths");
        const auto rectOf = [&](int id) {
            wxWindow* native = desktop->nativeOf(GetDlgItem(shown, id));
            return native ? native->GetRect() : wxRect();
        };
        int margin = INT_MAX;
        int width = 0;
        for (HWND control : descendants(shown)) {
            wxWindow* native = desktop->nativeOf(control);
            if (native && !native->IsTopLevel() && native->IsShown() && GetParent(control) == shown) {
                margin = std::min(margin, native->GetPosition().x);
                width = native->GetParent()->GetClientSize().x;
            }
        }
        ASSERT_LT(margin, INT_MAX);
        for (HWND control : descendants(shown)) {
            wxWindow* native = desktop->nativeOf(control);
            if (native && !native->IsTopLevel() && native->IsShown() && GetParent(control) == shown) {
                EXPECT_LE(native->GetRect().GetRight() + 1, width - margin)
                    << "control " << GetDlgCtrlID(control) << " \"" << platform::ui::wx::toUtf8(modelText(control))
                    << "\" ends at " << native->GetRect().GetRight() + 1 << " of " << width;
            }
        }
        const struct {
            int edit;
            int button;
        } rows[] = {{IDC_SEARCH_PATH2, IDC_BROWSE_SEARCH_PATH2}, {IDC_SEARCH_PATH3, IDC_BROWSE_SEARCH_PATH3}};
        for (const auto& row : rows) {
            SCOPED_TRACE("button " + std::to_string(row.button));
            const wxRect edit = rectOf(row.edit);
            const wxRect button = rectOf(row.button);
            EXPECT_EQ(button.height, edit.height);
            EXPECT_EQ(button.y, edit.y);
            EXPECT_GT(button.x, edit.GetRight() + 1) << "the button touches its edit";
            RECT model{};
            GetWindowRect(GetDlgItem(shown, row.button), &model);
            EXPECT_EQ(button.width, desktop->nativeOf(shown)->FromDIP(model.right - model.left))
                << "the template's width";
        }
        EXPECT_GT(rectOf(IDC_BROWSE_SEARCH_PATH3).y, rectOf(IDC_BROWSE_SEARCH_PATH2).GetBottom() + 1)
            << "the buttons touch";
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Under its bottom row the dialog keeps the margin it keeps at its left edge (7 dialog units),
// no more: no empty band under the buttons.
TEST_F(EmmcFlashMain, KeepsOnlyItsMarginUnderTheBottomRow)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    SampleUSBStorageDlg dialog;
    duringModal([&](HWND shown) {
        RECT margin{0, 0, 7, 7};
        ASSERT_TRUE(MapDialogRect(shown, &margin));
        RECT client{};
        GetClientRect(shown, &client);
        LONG lowest = 0;
        for (HWND child : platform::windowChildren(shown)) {
            RECT rect{}; // in the dialog's client area
            if (IsWindowVisible(child) && GetWindowRect(child, &rect)) {
                lowest = std::max(lowest, rect.bottom);
            }
        }
        EXPECT_LE(client.bottom - lowest, margin.bottom) << "an empty band of " << client.bottom - lowest << " pixels";
        EXPECT_GT(client.bottom - lowest, 0);
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Whether the native log shows the line that starts with `text` whole in its view.
bool logShowsLine(wxWindow* log, const std::string& text)
{
    auto* view = GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(log->GetHandle())));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start;
    GtkTextIter found;
    gtk_text_buffer_get_start_iter(buffer, &start);
    if (!gtk_text_iter_forward_search(&start, text.c_str(), GTK_TEXT_SEARCH_TEXT_ONLY, &found, nullptr, nullptr)) {
        return false;
    }
    GdkRectangle shown{};
    GdkRectangle line{};
    gtk_text_view_get_visible_rect(view, &shown);
    gtk_text_view_get_iter_location(view, &found, &line);
    return line.y >= shown.y && line.y + line.height <= shown.y + shown.height;
}

// The log follows its newest line as lines come, as the model's view of it does: after a
// hundred lines (many more than it shows) the newest is in view, the first is not.
TEST_F(EmmcFlashMain, TheLogShowsItsNewestLine)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    SampleUSBStorageDlg dialog;
    duringModal([&](HWND shown) {
        wxWindow* log = desktop->nativeOf(GetDlgItem(shown, IDC_STATUS_LOG));
        ASSERT_NE(log, nullptr);
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
        for (int line = 1; line <= 100; ++line) {
            dialog.m_status.AddLine(u"log line " + platform::fromUtf8(std::to_string(line)) + u".");
            if (line == 10 || line == 100) {
                SCOPED_TRACE("after line " + std::to_string(line));
                const std::string newest = "log line " + std::to_string(line) + ".";
                EXPECT_TRUE(toolkitUntil([&] { return logShowsLine(log, newest); }))
                    << "the newest line is out of view";
                ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
                EXPECT_TRUE(logShowsLine(log, newest)) << "the newest line is out of view";
                if (line == 100) {
                    EXPECT_FALSE(logShowsLine(log, "log line 1.")) << "the view is not where the model's is";
                }
            }
        }
        // The native holds the model's text as it is, so that each line is appended to it.
        EXPECT_EQ(static_cast<wxTextCtrl*>(log)->GetValue(),
                  wxString::FromUTF8(platform::ui::wx::toUtf8(modelText(GetDlgItem(shown, IDC_STATUS_LOG)))));
        captureTopLevel(desktop->nativeOf(shown), "ZelkEmmcFlash-main-log");
        clickNatively(GetDlgItem(shown, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(EmmcFlashMain, IsDrawnAsTheModelHoldsItAndCloseEndsIt)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child draws at scale 2 only";
    }
    drawMainDialog("ZelkEmmcFlash-main", true, "");
}

TEST_F(ScaledEmmcFlashMain, IsDrawnAndMeasured)
{
    const wxSize size = drawMainDialog("ZelkEmmcFlash-main-scale2", true, "-scale2");
    EXPECT_EQ(scale, 2.0);
    recordSize("ZelkEmmcFlash-main-scale2", size.x, size.y);
    const wxSize fuses = drawFuseDialog("ZelkEmmcFlash-fuses-scale2");
    recordSize("ZelkEmmcFlash-fuses-scale2", fuses.x, fuses.y);
}

TEST_F(EmmcFlashMain, AtScaleTwoIsTwiceAsLargeAndNothingIsClipped)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child itself";
    }
    const wxSize atOne = drawMainDialog("ZelkEmmcFlash-main-scale1", false);
    const wxSize fusesAtOne = drawFuseDialog("ZelkEmmcFlash-fuses");
    expectTwiceAsLargeAtScaleTwo(
        "ScaledEmmcFlashMain.*",
        {{"ZelkEmmcFlash-main-scale2", atOne.x, atOne.y}, {"ZelkEmmcFlash-fuses-scale2", fusesAtOne.x, fusesAtOne.y}},
        {"ZelkEmmcFlash-main-scale2", "ZelkEmmcFlash-fuses-scale2", "ZelkEmmcFlash-file-chooser-scale2",
         "ZelkEmmcFlash-folder-chooser-scale2"});
}

} // namespace EmmcFlashMainTest_test
