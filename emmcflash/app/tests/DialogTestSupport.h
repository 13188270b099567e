// What the tests of the program's dialogs share: the application object connected to an
// in-process stand-in server with a registry of ports, a state root of the test's own (the
// profile), and recording stand-ins of the port view and port list controls.
#pragma once

#include "FakePorts.h"
#include "FakeServer.h"
#include "Resource.h"
#include "SampleUSBStorageApp.h"

#include "portcontrols/ControlBase.h"
#include "portcontrols/PortControls.h"

#include "testing/TempFolder.h"
#include "ui/tests/UiTest.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace EmmcFlashTest {

// A port control that records its calls ("7 server COM4 1 1", "11 1", "4", ...) and answers
// them as the test sets: the state (4), the port id (3) and the name (2) of the port view; the
// selected port (4) of the port list. A failure set for a dispatch id fails that call.
class RecordingPortControl final : public PortControls::ControlBase {
public:
    explicit RecordingPortControl(const CLSID& clsid) : ControlBase(clsid) {}

    struct Script {
        LONG state = 3;
        SHORT portId = 7;
        std::u16string name = u"COM7";
        LONG selected = 5;
        std::vector<DISPID> failing;
        std::vector<std::string> calls;
    };
    // The script of the controls made from now on.
    static Script& script()
    {
        static Script s;
        return s;
    }

protected:
    HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) override
    {
        std::string text = std::to_string(id);
        for (UINT i = 0; i < argumentCount(params); ++i) {
            const VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
            switch (v.vt) {
            case VT_UNKNOWN: text += v.punkVal ? " server" : " null"; break;
            case VT_BSTR: text += " " + platform::toUtf8(PortControls::textOf(v.bstrVal)); break;
            case VT_I4: text += " " + std::to_string(v.lVal); break;
            case VT_I4 | VT_BYREF: text += " out"; break;
            default: text += " ?"; break;
            }
        }
        Script& s = script();
        s.calls.push_back(text);
        for (DISPID failing : s.failing) {
            if (failing == id) {
                return E_ACCESSDENIED;
            }
        }
        if (VARIANT* out = argument(params, 0, VT_I4 | VT_BYREF); out && id == 4) {
            *out->plVal = s.selected;
        }
        if (!result) {
            return S_OK;
        }
        if (id == 4 && argumentCount(params) == 0) {
            result->vt = VT_I4;
            result->lVal = s.state;
        } else if (id == 3) {
            result->vt = VT_I2;
            result->iVal = s.portId;
        } else if (id == 2 && argumentCount(params) == 0 && isView()) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocStringLen(s.name.data(), static_cast<UINT>(s.name.size()));
        }
        return S_OK;
    }
    HWND makeWindow(HWND parent, const RECT& rect) override
    {
        return CreateWindowExW(0, u"Static", u"", WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                               rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
    }
    void refresh() override {}

private:
    bool isView() const
    {
        CLSID clsid{};
        const_cast<RecordingPortControl*>(this)->GetClassID(&clsid);
        return clsid == PortControls::CLSID_TovikPortView;
    }
};

// Serves the recording control under a class id while it lives.
class RecordingControlClass final : public IClassFactory {
public:
    explicit RecordingControlClass(const CLSID& clsid) : m_clsid(clsid)
    {
        EXPECT_EQ(Com::registerInprocClass(clsid, this, nullptr, &m_cookie), S_OK);
    }
    ~RecordingControlClass() { Com::revokeInprocClass(m_cookie); }
    RecordingControlClass(const RecordingControlClass&) = delete;
    RecordingControlClass& operator=(const RecordingControlClass&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* control = new RecordingPortControl(m_clsid);
        const HRESULT hr = control->QueryInterface(iid, object);
        control->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CLSID m_clsid;
    DWORD m_cookie = 0;
};

// The application connected to the stand-in server (with its registry), with the profile of a
// state root of its own.
class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingPortControl::script() = RecordingPortControl::Script{};
        server.resources = static_cast<ITovikResources*>(&registry);
        server.registerInProcess();
        app = std::make_unique<CSampleUSBStorageApp>(std::vector<std::string>{});
        app->SetRegistryKey(u"Brevanta");
        ASSERT_EQ(app->GetServerClient().Connect(u"ZelkEmmcFlash"), S_OK);
    }
    void TearDown() override
    {
        app->GetServerClient().Disconnect();
        app.reset();
    }

    CString profileText(const char16_t* name, const char16_t* otherwise = u"<none>")
    {
        return app->GetProfileString(u"Init", name, otherwise);
    }

    ZelkTest::StateRoot root;
    FakeRegistry registry;
    FakeServer server;
    std::unique_ptr<CSampleUSBStorageApp> app;
};

// A click on a row of the device list, as the list tells its dialog.
inline void clickRow(HWND dialog, int row)
{
    NMITEMACTIVATE click{};
    click.hdr.hwndFrom = GetDlgItem(dialog, IDC_DEVICE_LIST);
    click.hdr.idFrom = IDC_DEVICE_LIST;
    click.hdr.code = NM_CLICK;
    click.iItem = row;
    SendMessageW(dialog, WM_NOTIFY, IDC_DEVICE_LIST, reinterpret_cast<LPARAM>(&click));
}

inline void command(HWND dialog, int id)
{
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The line the port view's drop-down list shows; "<none>" when none is chosen.
inline std::u16string shownPort(HWND view)
{
    const auto index = static_cast<int>(SendMessageW(view, CB_GETCURSEL, 0, 0));
    if (index < 0) {
        return u"<none>";
    }
    std::u16string text(static_cast<size_t>(SendMessageW(view, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0)), u' ');
    SendMessageW(view, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    return text.c_str();
}

inline std::u16string itemText(HWND dialog, int id)
{
    return platform::ui::windowText(GetDlgItem(dialog, id));
}

inline bool enabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}

inline bool visible(HWND dialog, int id)
{
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

} // namespace EmmcFlashTest
