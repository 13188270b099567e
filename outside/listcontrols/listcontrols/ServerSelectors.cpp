// The server selectors: a combo box whose list holds this computer's name (property 1 its
// text, property 2 the height it wants, event 1 when a name is chosen) and a button whose
// event 1 carries this computer's name. Both are hidden in the program; they work all the same.
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"

#include "portcontrols/ControlBase.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"

#include "win32/process/System.h"
#include "win32/windows/Window.h"

namespace ListControls {
namespace {

// The combo's wanted height: one line of the system font and the frame above and below it.
constexpr LONG textLineHeight = 16;
constexpr LONG frameHeight = 3;

std::u16string computerName()
{
    char16_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::u16string(name, size) : std::u16string();
}

std::u16string windowText(HWND window)
{
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A control of the selectors: no methods, no server; event 1 carries a machine name.
class Selector : public PortControls::ControlBase {
public:
    using ControlBase::ControlBase;

protected:
    HRESULT call(DISPID, DISPPARAMS*, VARIANT*) override { return DISP_E_MEMBERNOTFOUND; }
    void refresh() override {}

    // The container with its one child control filling it; null on failure.
    HWND makeWith(HWND parent, const RECT& rect, const char16_t* className, const char16_t* text, DWORD style)
    {
        HWND container = makeContainer(parent, rect);
        if (!container) {
            return nullptr;
        }
        m_inner = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0,
                                  rect.right - rect.left, rect.bottom - rect.top, container,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(innerControlId)), nullptr, nullptr);
        if (!m_inner) {
            DestroyWindow(container);
        }
        return m_inner ? container : nullptr;
    }

    void fireName(const std::u16string& name)
    {
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_BSTR;
        argument.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        fireEvent(1, {argument});
        VariantClear(&argument);
    }

    HWND m_inner = nullptr; // the one child of m_window: gone when m_window is null
};

class ServerCombo final : public Selector {
public:
    ServerCombo() : Selector(CLSID_TovikServerCombo, DIID_TovikServerComboEvents), m_text(computerName()) {}

protected:
    HRESULT property(DISPID id, VARIANT* put, VARIANT* result) override
    {
        if (id == 2 && !put) {
            result->vt = VT_I4;
            result->lVal = textLineHeight + 2 * frameHeight;
            return S_OK;
        }
        if (id != 1) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (put) {
            if (put->vt != VT_BSTR) {
                return DISP_E_TYPEMISMATCH;
            }
            m_text = PortControls::textOf(put->bstrVal);
            if (m_window) {
                SetWindowTextW(m_inner, m_text.c_str());
            }
            return S_OK;
        }
        const std::u16string text = m_window ? windowText(m_inner) : m_text;
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }

    HWND makeWindow(HWND parent, const RECT& rect) override
    {
        HWND container = makeWith(parent, rect, WC_COMBOBOXW, u"", CBS_DROPDOWN | WS_VSCROLL);
        if (container) {
            const std::u16string name = computerName();
            SendMessageW(m_inner, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
            SetWindowTextW(m_inner, m_text.c_str());
        }
        return container;
    }

    bool handleMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override
    {
        if (message != WM_COMMAND || LOWORD(wParam) != innerControlId || HIWORD(wParam) != CBN_SELCHANGE) {
            return false;
        }
        const auto index = static_cast<int>(SendMessageW(m_inner, CB_GETCURSEL, 0, 0));
        const auto length = static_cast<int>(SendMessageW(m_inner, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
        if (index >= 0 && length >= 0) {
            std::u16string name(static_cast<size_t>(length) + 1, u'\0');
            SendMessageW(m_inner, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(name.data()));
            name.resize(static_cast<size_t>(length));
            m_text = name;
            fireName(name);
        }
        result = 0;
        return true;
    }

private:
    std::u16string m_text; // the text while there is no window
};

class ServerButton final : public Selector {
public:
    ServerButton() : Selector(CLSID_TovikServerButton, DIID_TovikServerButtonEvents) {}

protected:
    HWND makeWindow(HWND parent, const RECT& rect) override
    {
        return makeWith(parent, rect, WC_BUTTONW, u"Server", BS_PUSHBUTTON);
    }

    bool handleMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override
    {
        if (message != WM_COMMAND || LOWORD(wParam) != innerControlId || HIWORD(wParam) != BN_CLICKED) {
            return false;
        }
        fireName(computerName());
        result = 0;
        return true;
    }
};

} // namespace

IClassFactory* serverComboClass()
{
    return &PortControls::ControlFactory<ServerCombo>::instance();
}

IClassFactory* serverButtonClass()
{
    return &PortControls::ControlFactory<ServerButton>::instance();
}

} // namespace ListControls
