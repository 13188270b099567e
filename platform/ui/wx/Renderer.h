// Inside the desktop renderer: the model's renderer over wxWidgets. Used by the files of
// platform/ui/wx only.
#pragma once

#include "ui/User.h"

#include <wx/gdicmn.h>
#include <wx/scrolwin.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class wxDialog;
class wxIconBundle;
class wxEvent;
class wxKeyEvent;
class wxMenu;
class wxMenuBar;
class wxWindow;

namespace platform::ui::wx {

struct ControlKind;

// Mirrors the model windows of one thread (the UI thread) as native widgets:
//   top-level dialog with a menu  wxFrame with a wxMenuBar (children on a wxPanel filling it)
//   other top-level dialog        wxDialog (shown modeless: the model runs the modal loop)
//   child dialog (a page)         wxPanel
//   Button                        wxButton, wxCheckBox, wxRadioButton (WS_GROUP: wxRB_GROUP),
//                                 wxStaticBox (BS_GROUPBOX), by its BS_ type
//   Static                        wxStaticText
//   Edit                          wxTextCtrl (ES_READONLY, ES_MULTILINE, ES_PASSWORD)
//   list view, status bar, tab     their kinds in ui/wx/Controls.h (wxListCtrl, wxStatusBar,
//   control, IP address, progress, wxNotebook with the sheet's pages, four wxTextCtrls,
//   rich edit, combo box           wxGauge, rich wxTextCtrl, wxChoice (a drop-down list) or
//                                 wxComboBox)
//   another child window that     wxPanel (an outside control's container)
//     holds controls (WS_EX_CONTROLPARENT)
//   a top-level popup of another  frameless wxFrame showing the window's display list (a splash)
//     class
//   a message box                 wxMessageDialog (NativeDialogs.cpp)
//   a tray icon                   wxTaskBarIcon where the desktop has a tray (Tray.cpp)
//   a popup menu                  wxMenu by PopupMenu (PopupMenu.cpp)
//   the wait cursor               wxBeginBusyCursor (Cursor.cpp)
//   a file dialog, a folder       wxFileDialog, wxDirDialog: the desktop's file chooser
//     browser                     (FileDialogs.cpp)
// Any other window stays in the model only. The model's pixels are device-independent pixels
// (Geometry.cpp).
class Renderer final : public platform::ui::Renderer {
public:
    explicit Renderer(DWORD uiThread);
    ~Renderer() override;

    // A native, or an inner widget of a control's native, got the focus: the model's focus
    // follows to the control (Keys.cpp).
    void focusGained(HWND window);

    void windowCreated(HWND window) override;
    void windowShown(HWND window) override;
    void windowHidden(HWND window) override;
    void windowMoved(HWND window) override;
    void windowRetitled(HWND window) override;
    void windowEnabled(HWND window, bool enabled) override;
    void windowDestroyed(HWND window) override;
    void controlChanged(HWND window) override;
    void painted(HWND window) override;
    void messageBoxShown(const MessageBoxRecord& record) override;
    void modalBegan(const ModalInfo& modal) override;
    void modalEnded(const ModalInfo& modal, INT_PTR result) override;
    // The wait cursor of the UI thread (IDC_WAIT) is the toolkit's busy cursor (Cursor.cpp).
    void cursorChanged(HCURSOR cursor) override;
    // A popup menu (TrackPopupMenu) is a native popup menu over its owner's native, or over a
    // window of its own at the menu's point for an owner that is not drawn (PopupMenu.cpp).
    void menuShown(const MenuView& menu) override;
    // A tray icon is a wxTaskBarIcon where the desktop has a notification area (Tray.cpp).
    void trayChanged(const TrayIconView& icon, DWORD action) override;

    // Makes the natives of the windows of the UI thread that exist already, parents first.
    void adoptExisting();

    wxWindow* nativeOf(HWND window) const;
    HWND modelOf(const wxWindow* native) const;
    UINT commandOfMenuItem(HWND window, int nativeId) const;
    int menuItemOfCommand(HWND window, UINT command) const;

    // Whether native changes now come from the model (a native event then is no user's input).
    bool syncingNow() const { return syncing; }
    // Runs the task from the UI thread's loop, unless the renderer has ended by then.
    void later(std::function<void()> task);
    // The same, run in its turn after the messages the UI thread has queued now (input the
    // renderer gave the model), unless the renderer has ended by then.
    void afterQueuedInput(std::function<void()> task);

    // The desktop's file chooser standing for a model's file dialog or folder browser
    // (FileDialogs.cpp), and its input given to the model: its selection and filter, or its
    // answer (accepted: OK, else Cancel).
    struct Chooser;
    void feedChooser(HWND dialog, bool responded, bool accepted = false);

private:
    struct Native {
        wxWindow* window = nullptr; // the widget
        wxWindow* client = nullptr; // where its children go
        // A top-level window's client area: a scrolled view over `client`, which has the model's
        // client size, so a window that the work area cannot hold whole shows every control.
        wxScrolledWindow* viewport = nullptr;
        bool frame = false;
        const ControlKind* kind = nullptr; // a control drawn by ui/wx/Controls.h
        std::map<int, UINT> menuCommands;  // native menu item id -> model command id
        int nextMenuId = 0;
        HICON bigIcon = nullptr; // a top-level window's icons (WM_SETICON) as the native has them
        HICON smallIcon = nullptr;
        bool modelFont = false; // the native shows a font the model gave its control
        wxSize fittedFrame;     // a top-level native's window manager frame when it was last fitted
        wxSize mostClient;      // the largest client size its work area held then, with that frame
    };

    bool onUiThread() const;
    // The task, to be run only while the renderer has not ended.
    std::function<void()> whileAlive(std::function<void()> task) const;
    // Runs `update` for the window now on the UI thread, or later there when called elsewhere.
    void onUi(HWND window, void (Renderer::*update)(HWND));
    void make(HWND window);
    void makeTopLevel(HWND window, Native& native);
    // A dialog owned by a drawn window is the desktop's transient window of its owner's native
    // (kept above it, off the taskbar); a program's main window (WS_EX_APPWINDOW), and a window
    // whose owner has no native, stays one of its own on the taskbar (Owners.cpp).
    void tieToOwner(HWND window, const Native& native);
    // The icons a top-level native shows: its own (WM_SETICON), else its owner's (Renderer.cpp).
    wxIconBundle iconsShown(HWND window, Native& native, bool& changed);
    // A modal dialog with an owner is modal for the window manager (_NET_WM_STATE_MODAL), without
    // a grab of the toolkit's: the model disables its owner (Owners.cpp).
    void markModal(HWND dialog);
    bool makeChild(HWND window, Native& native);
    // A popup of a class of the program's own (a splash) as a frameless window that shows the
    // model's display list (Painted.cpp); false for a window that is no popup.
    bool makePainted(HWND window, Native& native);
    void repaint(HWND window);
    void bindInput(HWND window, wxWindow* widget);
    // The model's font of a control (WM_GETFONT) on its native.
    void syncFont(HWND window, Native& native);
    // A key pressed in a top-level native (Keys.cpp): the model's keys go to the model.
    void keyPressed(HWND top, wxKeyEvent& event);
    // The modifiers of a native key press held in the model while its messages are handled.
    std::vector<int> holdModifiers(int modifiers);
    void releaseModifiersLater(const std::vector<int>& held);
    // The native message box, shown from the model's modal loop (NativeDialogs.cpp).
    void showMessageBox(const MessageBoxRecord& record);
    // A file dialog or folder browser of the model shown as the desktop's file chooser in place
    // of its own natives (FileDialogs.cpp); false for another window.
    bool showChooser(HWND dialog);
    // A chooser's dialog or one of its controls changed in the model (its title, OK's state,
    // the status text, the name or folder); false for another window.
    bool chooserChanged(HWND window);
    // The model's dialog of a chooser is gone: so is the chooser.
    void chooserGone(HWND dialog);
    void shown(HWND window);
    void showPopupMenu(const ModalInfo& modal);
    void popupMenuEnded();
    // Sets the native's text, states and rectangle from the model.
    void sync(HWND window);
    // A control's state or contents changed; a frame's menu bar is built anew.
    void changed(HWND window);
    void syncRect(HWND window, const Native& native);
    void syncMenuBar(HWND window);
    // The native of a menu of the window's; an owner-drawn item shows what its owner draws
    // (OwnerDrawnMenu.cpp).
    wxMenu* buildMenu(HWND window, HMENU menu, Native& native);
    // A top-level native resized, minimised or maximised by its user is the model's WM_SIZE
    // (Resize.cpp); sizes the renderer asked for itself are not.
    void bindResize(HWND window, wxWindow* top);
    void askSize(HWND window, wxWindow* top, wxSize client); // the native's pixels
    // The least client size (the natives' pixels) a resizable top-level window keeps: what it
    // was first shown at, but no more than its work area holds unless its template is larger;
    // none before it is shown.
    std::optional<wxSize> leastClientSize(HWND window) const;
    // The model's client size (device-independent) that the native's size stands for: never
    // below the window's least, where the native scrolls over the rest.
    wxSize modelSizeFor(HWND window, const wxWindow* top, wxSize nativeClient) const;
    // Sizes and places a top-level native for the model's client size: within the work area it
    // opens on (smaller, its content scrolls), never smaller than its least size there.
    void fitTopLevel(HWND window, const Native& native, wxPoint at, wxSize client);
    // Makes the viewport fill the top-level native's client area, scrolling over the content.
    static void layOutViewport(const Native& native);
    // Fits the native again where the window manager's frame around it is not the one it was
    // fitted with (the frame becomes known once the window manager frames the window).
    void refitOnNewFrame(HWND window);
    // A top-level native moved by its user or the window manager: the model's window moves there.
    void bindMove(HWND window, wxWindow* top);
    void followNativeMove(HWND window); // the model's window goes where the native's frame is
    void destroy(HWND window);
    void forget(const wxWindow* widget);

    DWORD uiThread;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // for tasks posted to the UI thread
    std::map<HWND, Native> natives;
    std::map<const wxWindow*, HWND> models;
    // Client sizes (the natives' pixels) asked of top-level natives whose size event may still
    // come, by window.
    std::map<HWND, std::vector<wxSize>> askedSizes;
    // Positions (the natives' pixels) asked of top-level natives whose move event may still come.
    std::map<HWND, std::vector<wxPoint>> askedPositions;
    std::pair<HWND, wxPoint> followed;   // while the model's window moves to where its native is
    std::set<HWND> movesToJudge;         // top-level natives whose move events are not judged yet
    std::map<HWND, wxSize> minimumSizes; // a resizable top-level window's: its client size when first shown
    std::map<HWND, wxSize> madeSizes;    // a top-level window's client size when made (its template's)
    bool syncing = false;                // native changes now come from the model, not the user
    std::map<HWND, std::shared_ptr<Chooser>> choosers; // by the model's dialog
    bool busy = false;                                 // the toolkit's busy cursor is the renderer's
    std::vector<MenuView> menusToShow;                 // told by the model, shown once their modal loops run
    wxMenu* popup = nullptr;                           // the native popup menu being shown
    struct TrayIcon;
    std::map<std::pair<HWND, UINT>, std::shared_ptr<TrayIcon>> trayIcons; // by window and id
};

} // namespace platform::ui::wx
