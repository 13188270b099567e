// The port configuration control: one row per configured port (name, label, rate, state), and
// an edit with buttons that change the server's ports, each button exactly one call of its
// ITovikPortConfig: add the port named in the edit (empty label, rate 38400), remove, enable or
// disable the selected port, or give it the edit's text as its label. A failed call shows its
// HRESULT in a message box. The control reads its rows again after each change and after the
// server's port events, on its own posted message: its page takes no notification.
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

#include "ui/Controls.h"
#include "ui/MessageBox.h"

#include "com/OwnedBstr.h"
#include "win32/Window.h"

#include <functional>

namespace ListControls {
namespace {

constexpr int rowHeight = 24;
constexpr int textWidth = 100;
constexpr int buttonWidth = 64;

class PortConfigCtrl final : public ServerList {
public:
    PortConfigCtrl()
        : ServerList(CLSID_TovikPortConfigCtrl, {{u"Port", 80}, {u"Label", 140}, {u"Rate", 70}, {u"State", 110}},
                     (uint32_t(1) << serverEventUpdatePortStatus) | (uint32_t(1) << serverEventUpdateListPortConfigs),
                     {4})
    {}

protected:
    void serverChanged() override { refresh(); }

    RECT makeChildren(HWND container, const RECT& client) override
    {
        const int top = client.bottom - rowHeight > client.top ? client.bottom - rowHeight : client.top;
        auto child = [&](const char16_t* className, const char16_t* text, DWORD style, int id, int left, int width) {
            CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, left, top, width, rowHeight,
                            container, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        };
        child(WC_EDITW, u"", WS_BORDER | ES_AUTOHSCROLL, portConfigText, client.left, textWidth);
        const std::pair<int, const char16_t*> buttons[] = {
            {portConfigAdd, u"Add"},         {portConfigRemove, u"Remove"}, {portConfigEnable, u"Enable"},
            {portConfigDisable, u"Disable"}, {portConfigLabel, u"Label"},
        };
        int left = client.left + textWidth;
        for (const auto& [id, text] : buttons) {
            child(WC_BUTTONW, text, BS_PUSHBUTTON, id, left, buttonWidth);
            left += buttonWidth;
        }
        return RECT{client.left, client.top, client.right, top};
    }

    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && act(LOWORD(wParam))) {
            result = 0;
            return true;
        }
        return ServerList::handleMessage(message, wParam, lParam, result);
    }

    std::vector<ListRow> readRows() override
    {
        std::vector<ListRow> rows;
        Com::Ref<ITovikPortConfig> config = portConfig();
        Com::Ref<IEnumTovikHandles> ids;
        SHORT count = 0;
        if (!config || FAILED(config->GetPortIds(&ids, &count)) || !ids) {
            return rows;
        }
        SHORT id = 0;
        ULONG fetched = 0;
        while (ids->Next(1, &id, &fetched) == S_OK && fetched == 1) {
            Com::OwnedBstr name;
            Com::OwnedBstr label;
            LONG rate = 0;
            enPortConfigStatus status = portConfigNone;
            if (FAILED(config->GetPortName(id, &name))) {
                continue; // gone since the ids were read
            }
            config->GetPortLabel(id, &label);
            config->GetPortRate(id, &rate);
            config->get_status(id, &status);
            rows.push_back({id,
                            {PortControls::textOf(name.get()), PortControls::textOf(label.get()), numberText(rate),
                             portStatusText(status)}});
        }
        return rows;
    }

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
            char text[64];
            std::snprintf(text, sizeof text, "The port configuration call failed: 0x%08X", static_cast<unsigned>(hr));
            tell(std::u16string(text, text + std::char_traits<char>::length(text)));
        }
        refresh();
        return true;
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
