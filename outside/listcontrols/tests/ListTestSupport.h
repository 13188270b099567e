// What the list controls' tests share: a page (an ATL dialog that hosts outside controls) made
// from a template holding the six controls, which answers each list's notification code 1 with
// that list's dispatch id as the program's pages do; calls by dispatch id; the rows and
// headings a list shows; and a wait that pumps this thread's messages.
#pragma once

#include "listcontrols/ListControls.h"

#include "ui/ControlHost.h"
#include "ui/atl/Window.h"
#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"

#include "com/Ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ListTest {

constexpr int clientListId = 1008;
constexpr int phoneListId = 1020;
constexpr int portConfigId = 1017;
constexpr int objectListId = 1030;
constexpr int comboId = 1021;
constexpr int buttonId = 1022;
constexpr int pageTemplate = 480;

// One definition for every test file (inline): a module defines a template once.
inline const platform::ui::DialogResource page{
    pageTemplate,
    {.caption = u"Lists",
     .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
     .cx = 400,
     .cy = 300,
     .items = {
         {.id = clientListId,
          .className = uitest::testControlClassName(ListControls::CLSID_TovikClientList),
          .style = WS_TABSTOP | WS_VISIBLE,
          .x = 7,
          .y = 7,
          .cx = 190,
          .cy = 90},
         {.id = phoneListId,
          .className = uitest::testControlClassName(ListControls::CLSID_TovikPhoneList),
          .style = WS_TABSTOP | WS_VISIBLE,
          .x = 203,
          .y = 7,
          .cx = 190,
          .cy = 90,
          .creationData = uitest::listInitialData},
         {.id = portConfigId,
          .className = uitest::testControlClassName(ListControls::CLSID_TovikPortConfigCtrl),
          .style = WS_TABSTOP | WS_VISIBLE,
          .x = 7,
          .y = 103,
          .cx = 386,
          .cy = 90},
         {.id = objectListId,
          .className = uitest::testControlClassName(ListControls::CLSID_TovikObjectList),
          .style = WS_TABSTOP | WS_VISIBLE,
          .x = 7,
          .y = 199,
          .cx = 250,
          .cy = 90},
         {.id = comboId,
          .className = uitest::testControlClassName(ListControls::CLSID_TovikServerCombo),
          .style = WS_TABSTOP | WS_VISIBLE,
          .x = 263,
          .y = 199,
          .cx = 100,
          .cy = 12},
         {.id = buttonId,
          .className = uitest::testControlClassName(ListControls::CLSID_TovikServerButton),
          .style = WS_TABSTOP | WS_VISIBLE,
          .x = 263,
          .y = 215,
          .cx = 60,
          .cy = 14},
     }}};

// The page: records every WM_NOTIFY of its controls as (id, code) and every control event, and
// answers code 1 of a list with its dispatch id (client list 5, phone list 13, component list 7).
class Page : public ATL::CAxDialogImpl<Page> {
public:
    enum { IDD = pageTemplate };

    struct Notification {
        int id;
        UINT code;
        bool fromControl; // the source is the control's own window
        bool operator==(const Notification&) const = default;
    };
    struct Event {
        int id;
        DISPID dispid;
        std::u16string text;
        bool operator==(const Event&) const = default;
    };
    std::vector<Notification> notifications;
    std::vector<Event> events;
    HRESULT lastAnswer = S_OK;

    BEGIN_MSG_MAP(Page)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(platform::ui::controlEventMessage, OnControlEvent)
    END_MSG_MAP()

    LRESULT OnNotify(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
    {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        const int id = static_cast<int>(wParam);
        if (header->code != 1 && header->code != 3) {
            handled = FALSE;
            return 0;
        }
        notifications.push_back({id, header->code, header->hwndFrom == GetDlgItem(id)});
        if (header->code == 1) {
            const DISPID answer = id == clientListId ? 5 : id == phoneListId ? 13 : id == objectListId ? 7 : 0;
            if (answer) {
                lastAnswer = call(id, answer);
            }
        }
        return TRUE;
    }
    LRESULT OnControlEvent(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        const auto* event = reinterpret_cast<const platform::ui::ControlEvent*>(lParam);
        std::u16string text;
        if (event->params->cArgs == 1 && event->params->rgvarg[0].vt == VT_BSTR) {
            text.assign(event->params->rgvarg[0].bstrVal, SysStringLen(event->params->rgvarg[0].bstrVal));
        }
        events.push_back({event->id, event->dispid, text});
        return 1;
    }

    // Calls the control `id` by dispatch id with the arguments (first first), as a method.
    HRESULT call(int id, DISPID dispid, std::vector<VARIANT> arguments = {}, VARIANT* result = nullptr)
    {
        return invoke(id, dispid, DISPATCH_METHOD, std::move(arguments), result);
    }
    HRESULT get(int id, DISPID dispid, VARIANT* result) { return invoke(id, dispid, DISPATCH_PROPERTYGET, {}, result); }
    HRESULT put(int id, DISPID dispid, VARIANT value)
    {
        return invoke(id, dispid, DISPATCH_PROPERTYPUT, {value}, nullptr);
    }
    HRESULT invoke(int id, DISPID dispid, WORD flags, std::vector<VARIANT> arguments, VARIANT* result)
    {
        Com::Ref<IDispatch> control;
        HRESULT hr = platform::ui::controlOf(GetDlgItem(id), COM_IID_OUT(&control));
        if (FAILED(hr)) {
            return hr;
        }
        std::reverse(arguments.begin(), arguments.end());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{arguments.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                          static_cast<UINT>(arguments.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        return control->Invoke(dispid, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
    }
    // Dispatch id 3 with an object (or null).
    HRESULT give(int id, IUnknown* object)
    {
        VARIANT argument;
        argument.vt = VT_UNKNOWN;
        argument.punkVal = object;
        return call(id, 3, {argument});
    }

    // The report list inside a list control.
    HWND listOf(int id) { return ::GetDlgItem(GetDlgItem(id), ListControls::innerControlId); }

    // A list's rows, each its cells joined by "|".
    std::vector<std::u16string> rows(int id)
    {
        const HWND list = listOf(id);
        const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        const auto columns = static_cast<int>(headings(id).size());
        std::vector<std::u16string> texts;
        for (int row = 0; row < count; ++row) {
            std::u16string text;
            for (int column = 0; column < columns; ++column) {
                char16_t cell[256] = {};
                LVITEMW item{};
                item.iSubItem = column;
                item.pszText = cell;
                item.cchTextMax = 256;
                SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
                text += (column ? u"|" : u"") + std::u16string(cell);
            }
            texts.push_back(text);
        }
        return texts;
    }

    // A list's column headings.
    std::vector<std::u16string> headings(int id)
    {
        const HWND list = listOf(id);
        std::vector<std::u16string> texts;
        for (int column = 0;; ++column) {
            char16_t heading[64] = {};
            LVCOLUMNW info{};
            info.mask = LVCF_TEXT;
            info.pszText = heading;
            info.cchTextMax = 64;
            if (!SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info))) {
                return texts;
            }
            texts.emplace_back(heading);
        }
    }
};

// Pumps this thread's messages (the server's calls come in through them) until `done` holds.
using uitest::pumpUntil;

inline VARIANT number(LONG value)
{
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

} // namespace ListTest
