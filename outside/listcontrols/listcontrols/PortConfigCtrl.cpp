// The port configuration control: one row per configured port (name, label, rate, state), and
// an edit with buttons that change the server's ports, each button exactly one call of its
// ITovikPortConfig: add the port named in the edit (empty label, rate 38400), remove, enable or
// disable the selected port, or give it the edit's text as its label (those four buttons are
// enabled only while a port is selected). A failed call shows its
// HRESULT in a message box. The control reads its rows again after each change and after the
// server's port events, on its own posted message: its page takes no notification.
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

#include "ui/Controls.h"
#include "ui/MessageBox.h"

#include "com/ErrorInfo.h"
#include "com/OwnedBstr.h"
#include "win32/windows/Window.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace ListControls {
namespace {

// The gap between the edit and the buttons, and around them.
constexpr int gap = 4;
// The least width of the edit beside the buttons; narrower, it takes a row of its own above them.
constexpr int leastTextWidth = 120;

constexpr std::pair<int, const char16_t*> buttonCaptions[] = {
    {portConfigAdd, u"Add"},         {portConfigRemove, u"Remove"}, {portConfigEnable, u"Enable"},
    {portConfigDisable, u"Disable"}, {portConfigLabel, u"Label"},
};

class PortConfigCtrl final : public ServerList {
public:
    PortConfigCtrl()
        : ServerList(CLSID_TovikPortConfigCtrl, portColumns,
                     (uint32_t(1) << serverEventUpdatePortStatus) | (uint32_t(1) << serverEventUpdateListPortConfigs),
                     {4})
    {}

protected:
    void serverChanged() override { refresh(); }

    void makeChildren(HWND container) override
    {
        auto child = [&](const char16_t* className, const char16_t* text, DWORD style, int id) {
            CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0, container,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        };
        child(WC_EDITW, u"", WS_BORDER | ES_AUTOHSCROLL, portConfigText);
        for (const auto& [id, text] : buttonCaptions) {
            // The buttons that act on the selected port wait for a selection.
            child(WC_BUTTONW, text, BS_PUSHBUTTON | (id == portConfigAdd ? 0 : WS_DISABLED), id);
        }
    }

    void refresh() override
    {
        ServerList::refresh();
        enablePortButtons(); // the selected port may be gone
    }

    void selectionChanged() override { enablePortButtons(); }

    // Along the bottom: the edit, then the buttons, each as wide as its caption wants in the
    // font and scale it is drawn in; the list above them.
    RECT layOut(HWND container, const RECT& client) override
    {
        std::vector<SIZE> sizes;
        int rowHeight = 0;
        int buttonsWidth = 0;
        for (const auto& [id, text] : buttonCaptions) {
            SIZE ideal{0, 0};
            SendMessageW(GetDlgItem(container, id), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
            sizes.push_back(ideal);
            rowHeight = std::max<int>(rowHeight, ideal.cy);
            buttonsWidth += ideal.cx + gap;
        }
        const int width = client.right - client.left;
        const bool ownRow = width - buttonsWidth - gap < leastTextWidth;
        const int bottom = std::max<int>(client.bottom - rowHeight, client.top);
        const int textTop = ownRow ? std::max<int>(bottom - rowHeight - gap, client.top) : bottom;
        const int textWidth = ownRow ? width : width - buttonsWidth - gap;
        MoveWindow(GetDlgItem(container, portConfigText), client.left, textTop, std::max(textWidth, 0), rowHeight,
                   TRUE);
        int left = ownRow ? client.left : client.left + textWidth + gap;
        size_t i = 0;
        for (const auto& [id, text] : buttonCaptions) {
            MoveWindow(GetDlgItem(container, id), left, bottom, sizes[i].cx, rowHeight, TRUE);
            left += sizes[i].cx + gap;
            ++i;
        }
        return RECT{client.left, client.top, client.right, std::max<LONG>(textTop - gap, client.top)};
    }

    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && act(LOWORD(wParam))) {
            result = 0;
            return true;
        }
        return ServerList::handleMessage(message, wParam, lParam, result);
    }

    std::vector<ListRow> readRows() override { return portRows(portConfig().get()); }

private:
    // The action of a button; false for a command that is none of them.
    bool act(int id)
    {
        using Action = std::function<HRESULT(ITovikPortConfig*, SHORT)>;
        Action action;
        bool needsPort = true;
        switch (id) {
        case portConfigAdd:
            needsPort = false;
            action = [this](ITovikPortConfig* config, SHORT) {
                Com::OwnedBstr name(SysAllocString(editText().c_str()));
                Com::OwnedBstr label(SysAllocString(u""));
                SHORT added = 0;
                return config->Add(name.get(), label.get(), addedPortRate, &added);
            };
            break;
        case portConfigRemove:
            action = [](ITovikPortConfig* config, SHORT port) { return config->Remove(port); };
            break;
        case portConfigEnable:
            action = [](ITovikPortConfig* config, SHORT port) { return config->Enable(port); };
            break;
        case portConfigDisable:
            action = [](ITovikPortConfig* config, SHORT port) { return config->Disable(port); };
            break;
        case portConfigLabel:
            action = [this](ITovikPortConfig* config, SHORT port) {
                Com::OwnedBstr label(SysAllocString(editText().c_str()));
                return config->SetPortLabel(port, label.get());
            };
            break;
        default: return false;
        }
        LPARAM port = -1;
        if (needsPort && !selectedKey(port)) {
            tell(u"Choose a port in the list first.");
            return true;
        }
        if (!needsPort && editText().empty()) {
            tell(u"Type the name of the port to add.");
            return true;
        }
        Com::Ref<ITovikPortConfig> config = portConfig();
        if (!config) {
            tell(u"There is no server whose ports could be changed.");
            return true;
        }
        const HRESULT hr = action(config.get(), static_cast<SHORT>(port));
        if (FAILED(hr)) {
            // The code, and on a line of its own what the server said of the failure.
            const std::u16string why = takeErrorDescription();
            char text[64];
            std::snprintf(text, sizeof text, "The port configuration call failed: 0x%08X", static_cast<unsigned>(hr));
            std::u16string message(text, text + std::char_traits<char>::length(text));
            tell(why.empty() ? message : message + u"\n" + why);
        }
        refresh();
        return true;
    }

    // Remove, Enable, Disable and Label act on the selected port: enabled only while one is.
    void enablePortButtons()
    {
        if (!m_window) {
            return;
        }
        LPARAM port = -1;
        const bool selected = selectedKey(port);
        for (const auto& [id, text] : buttonCaptions) {
            if (id != portConfigAdd) {
                EnableWindow(GetDlgItem(m_window, id), selected);
            }
        }
    }

    std::u16string editText() const
    {
        HWND edit = GetDlgItem(m_window, portConfigText);
        std::u16string text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, u'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
        return text;
    }

    void tell(const std::u16string& text) { MessageBoxW(m_window, text.c_str(), u"Ports", MB_OK | MB_ICONERROR); }
};

} // namespace

IClassFactory* portConfigCtrlClass()
{
    return &PortControls::ControlFactory<PortConfigCtrl>::instance();
}

} // namespace ListControls
