/*
 * Builds the dialog templates of the property sheet's pages in memory and declares them under
 * their resource ids. Small helpers turn coordinates in dialog units into items, and the page
 * functions gather the items into templates. A list page holds one outside control, whose class
 * name is its class id and whose creation data is a packed run of 32-bit values. The declaration
 * has to come before a page is constructed, which is why declaredTemplate wraps the id that a
 * page's constructor passes on.
 */
#include "SheetTemplates.h"

#include "Resource.h"
#include "TovikControls.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"

#include <string>

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogResource;
using platform::ui::DialogTemplate;

// The first value of each control's initial data; append stores it as the bytes 00 00 03 00.
constexpr uint32_t controlVersion = 0x00030000;
// A dialog unit is 6/4 pixels across and 13/8 down; a pixel is 2540/96 HIMETRIC units.
constexpr int himetricAcross(int units)
{
    // Multiplying before dividing keeps the fraction until the end, where it is cut off: 222 units
    // give 222 * 15240 / 384 = 8810.
    return units * 6 * 2540 / (4 * 96);
}
constexpr int himetricDown(int units)
{
    // Cut off in the same way: 143 units give 143 * 33020 / 768 = 6148.
    return units * 13 * 2540 / (8 * 96);
}

// Adds the value lowest byte first, by shifting, so the result does not depend on the machine's
// byte order or on struct padding.
void append(std::vector<BYTE>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<BYTE>(value >> shift));
    }
}

DialogTemplate page(const char16_t* caption, int cx, int cy, std::vector<DialogItem> items)
{
    return {.caption = caption,
            .style = DS_SETFONT | WS_CHILD | WS_CAPTION,
            .cx = cx,
            .cy = cy,
            .fontFace = u"MS Shell Dlg",
            .pointSize = 8,
            .items = std::move(items)};
}

// A list page: its control at (7, 7), filling the page but for a margin of 7 units.
DialogTemplate listPage(const char16_t* caption, int cx, int cy, int id, const CLSID& clsid,
                        const std::vector<int32_t>& properties = {})
{
    // The margin counts on both sides, so a page of 236 by 157 units holds a control of 222 by
    // 143. The page must be larger than 14 units each way: a negative size would become a huge
    // unsigned extent in the initial data.
    const int controlCx = cx - 14;
    const int controlCy = cy - 14;
    return page(caption, cx, cy,
                {{.id = id,
                  .className = controlClassName(clsid),
                  .style = WS_TABSTOP,
                  .x = 7,
                  .y = 7,
                  .cx = controlCx,
                  .cy = controlCy,
                  .creationData = controlInitialData(controlCx, controlCy, properties)}});
}

DialogItem label(const char16_t* text, int x, int y, int cx)
{
    return {.id = IDC_STATIC, .className = u"Static", .text = text, .x = x, .y = y, .cx = cx, .cy = 8};
}

DialogItem groupBox(const char16_t* text, int x, int y, int cx, int cy)
{
    return {.id = IDC_STATIC,
            .className = u"Button",
            .text = text,
            .style = BS_GROUPBOX,
            .x = x,
            .y = y,
            .cx = cx,
            .cy = cy};
}

// The caller passes WS_GROUP in extra for the first button of a set. Checking an automatic radio
// button clears the others of its group, which runs in item order up to the next item with
// WS_GROUP.
DialogItem radio(int id, const char16_t* text, int x, int y, int cx, int cy, DWORD extra = 0)
{
    return {.id = id,
            .className = u"Button",
            .text = text,
            .style = BS_AUTORADIOBUTTON | WS_TABSTOP | extra,
            .x = x,
            .y = y,
            .cx = cx,
            .cy = cy};
}

DialogItem edit(int id, int x, int y, DWORD extra = 0)
{
    return {.id = id,
            .className = u"Edit",
            .style = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | extra,
            .x = x,
            .y = y,
            .cx = 100,
            .cy = 14};
}

// The order of the items matters here. Three radio buttons carry WS_GROUP and start the address,
// port and naming pairs; the labels and edits between two buttons of a pair must not carry it, or
// the pair would split and both could be checked. The read-only edits show values, while the
// address control and the port number edit take input.
DialogTemplate ipServerPage()
{
    return page(
        u"IP Server", 483, 245,
        {
            {.id = IDC_ACCEPT_CONNECTIONS,
             .className = u"Button",
             .text = u"Accept client connections",
             .style = BS_AUTOCHECKBOX | WS_TABSTOP,
             .x = 7,
             .y = 7,
             .cx = 100,
             .cy = 10},
            groupBox(u"IP Address", 7, 20, 222, 108),
            radio(IDC_USE_PC_ADDRESS, u"Use PC IP address", 17, 33, 75, 10, WS_GROUP),
            label(u"Server Name", 17, 50, 60),
            edit(IDC_SERVER_NAME, 82, 48, ES_READONLY),
            label(u"Server IP Address", 17, 67, 62),
            edit(IDC_SERVER_ADDRESS, 82, 65, ES_READONLY),
            radio(IDC_USE_GIVEN_ADDRESS, u"Use specified IP address", 17, 92, 94, 10),
            {.id = IDC_IP_ADDRESS,
             .className = WC_IPADDRESSW,
             .style = WS_TABSTOP,
             .x = 82,
             .y = 107,
             .cx = 100,
             .cy = 15},
            groupBox(u"Server Port", 7, 134, 222, 95),
            radio(IDC_USE_SYSTEM_PORT, u"Use system assigned port number", 17, 150, 121, 10, WS_GROUP),
            edit(IDC_PORT_IN_USE, 82, 165, ES_READONLY),
            radio(IDC_USE_GIVEN_PORT, u"Use specified port number", 17, 185, 98, 10),
            edit(IDC_PORT_NUMBER, 82, 200),
            groupBox(u"Create COM3000x ports using client's address information", 235, 20, 241, 86),
            radio(IDC_NAME_BY_ADDRESS,
                  u"Use IP address only. Use this setting for WinMobile and other devices where the client's port "
                  u"number changes after a device restart. This setting will work with all device types but limit "
                  u"you to one device per IP address.",
                  245, 33, 229, 35, WS_GROUP | BS_MULTILINE),
            radio(IDC_NAME_BY_ADDRESS_AND_PORT,
                  u"Use IP address and port number. Use this setting for non-WinMobile devices that always use the "
                  u"same port number after a device restart. If the device changes its port number after a restart "
                  u"ZELK will allocate a new COM3000x port.",
                  245, 68, 229, 35, BS_MULTILINE),
        });
}

} // namespace

std::u16string controlClassName(const CLSID& clsid)
{
    // A class id in braces is 38 characters and a NUL, so 40 are enough.
    char16_t text[40];
    StringFromGUID2(clsid, text, 40);
    return text;
}

std::vector<BYTE> controlInitialData(int cxUnits, int cyUnits, const std::vector<int32_t>& properties)
{
    // Three leading values and then the properties, four bytes each: the phone list with its six
    // properties gets 36 bytes, a control without properties 12.
    std::vector<BYTE> bytes;
    append(bytes, controlVersion);
    append(bytes, static_cast<uint32_t>(himetricAcross(cxUnits)));
    append(bytes, static_cast<uint32_t>(himetricDown(cyUnits)));
    for (int32_t property : properties) {
        append(bytes, static_cast<uint32_t>(property));
    }
    return bytes;
}

void declareSheetTemplates()
{
    // Function-local statics are constructed on the first call and stay until the process ends, so
    // later calls declare nothing again.
    static const DialogResource activeLogs{IDD_ACTIVE_LOGS, page(u"Active Logs", 210, 154, {})};
    // The phone list's columns: port id, port label, status, mode, ESN, model.
    static const DialogResource activePhones{IDD_ACTIVE_PHONES, listPage(u"Active Phones", 236, 157, IDC_PHONE_LIST,
                                                                         CLSID_TovikPhoneList, {1, 1, 1, 1, 0, 1})};
    static const DialogResource ports{IDD_PORTS,
                                      listPage(u"Ports", 235, 156, IDC_PORT_CONFIG, CLSID_TovikPortConfigCtrl)};
    static const DialogResource activeClients{
        IDD_ACTIVE_CLIENTS, listPage(u"Active Clients", 235, 156, IDC_CLIENT_LIST, CLSID_TovikClientList)};
    static const DialogResource components{
        IDD_TOVIK_COMS, listPage(u"Active Components  ", 235, 156, IDC_OBJECT_LIST, CLSID_TovikObjectList)};
    static const DialogResource ipServer{IDD_IP_SERVER, ipServerPage()};
}

UINT declaredTemplate(UINT templateId)
{
    declareSheetTemplates();
    return templateId;
}
