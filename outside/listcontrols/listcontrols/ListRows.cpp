/*
 * Turns what the server's registry and port configuration report into rows of text. The functions
 * that return several rows walk an enumerator one item at a time and return an empty vector when
 * the source is null or the enumerator can't be had. Client and component rows both start from
 * componentsOf. Within a row, a call that fails mostly leaves its starting value in the cell, so
 * one bad answer does not lose the row.
 */
#include "listcontrols/ListRows.h"

#include "portcontrols/ControlBase.h"

#include "contract/EnumerationTexts.h"

#include "com/OwnedBstr.h"

namespace ListControls {

using Zelk::categoryText;
using Zelk::hexText;
using Zelk::numberText;
using Zelk::phoneModeText;
using Zelk::phoneStatusText;
using Zelk::portStatusText;

// The order here must match the order of the cells built below, because ServerList::refresh takes
// a row's cell by its column's index.
const std::vector<ListColumn> clientColumns = {
    {u"Object Id", 70}, {u"Client Name", 160}, {u"Machine", 120}, {u"Process Id", 80}};
// The index also ties a column to its property in PhoneList, which is 5 plus the index: ESN is
// index 4, so property 9 shows or hides it.
const std::vector<ListColumn> phoneColumns = {{u"Port Id", 60}, {u"Port Label", 120}, {u"Status", 120},
                                              {u"Mode", 120},   {u"ESN", 100},        {u"Model", 60}};
const std::vector<ListColumn> portColumns = {{u"Port", 80}, {u"Label", 140}, {u"Rate", 70}, {u"State", 110}};
const std::vector<ListColumn> componentColumns = {
    {u"Object Id", 70}, {u"Name", 140}, {u"Class Name", 180}, {u"Category", 90}, {u"Port Id", 60}};

std::vector<Component> componentsOf(ITovikResources* registry, enComponentCat category)
{
    std::vector<Component> found;
    Com::Ref<IEnumTovikHandles> handles;
    SHORT count = 0;
    if (!registry || FAILED(registry->GetHandles(category, &handles, &count)) || !handles) {
        return found;
    }
    SHORT id = 0;
    ULONG fetched = 0;
    // Next returns S_OK only when it delivered the one id asked for, so the end of the enumeration
    // and a failure both end the loop, keeping what was found so far.
    while (handles->Next(1, &id, &fetched) == S_OK && fetched == 1) {
        Com::Ref<ITovikComponent> component;
        if (SUCCEEDED(registry->GetComponent(id, &component)) && component) {
            found.push_back({id, component});
        }
    }
    return found;
}

std::vector<ListRow> clientRows(ITovikResources* registry)
{
    std::vector<ListRow> rows;
    for (const auto& [id, component] : componentsOf(registry, accClient)) {
        Com::Ref<ITovikClient> client;
        // A component in the client category that does not offer ITovikClient gets no row.
        if (FAILED(component->QueryInterface(&client))) {
            continue;
        }
        rows.push_back(clientRow(id, client.get()));
    }
    return rows;
}

// The results of the calls are not looked at: a client that no longer answers still gets a row,
// with its id and process id 0. The client pointer must not be null.
ListRow clientRow(SHORT id, ITovikClient* client)
{
    Com::OwnedBstr name;
    Com::OwnedBstr machine;
    LONG process = 0;
    client->get_ClientName(&name);
    client->get_MachineName(&machine);
    client->get_ProcessId(&process);
    return {
        id,
        {numberText(id), PortControls::textOf(name.get()), PortControls::textOf(machine.get()), numberText(process)}};
}

namespace {

// The port id comes from the phone's component interface and serves as the row's key. If it can't
// be read it stays -1, and the label is then asked for port -1 too. The starting values below are
// what the row shows for calls that fail.
ListRow phoneRow(ITovikPhone* phone, ITovikPortConfig* config)
{
    SHORT port = -1;
    Com::Ref<ITovikComponent> component;
    if (SUCCEEDED(phone->QueryInterface(&component))) {
        component->get_PortId(&port);
    }
    Com::OwnedBstr label;
    if (config) {
        config->GetPortLabel(port, &label);
    }
    enPhoneStatus status = phoneStatusNone;
    enPhoneMode mode = modeNone;
    ULONG esn = 0;
    LONG model = 0;
    phone->get_PhoneStatus(&status);
    phone->get_PhoneMode(&mode);
    phone->get_Esn(&esn);
    phone->get_MobileModel(&model);
    return {port,
            {numberText(port), PortControls::textOf(label.get()), phoneStatusText(status), phoneModeText(mode),
             hexText(esn), numberText(model)}};
}

} // namespace

std::vector<ListRow> phoneRows(ITovikResources* registry, ITovikPortConfig* config)
{
    std::vector<ListRow> rows;
    Com::Ref<IEnumTovikPhones> phones;
    SHORT count = 0;
    if (!registry || FAILED(registry->GetPhones(&phones, &count)) || !phones) {
        return rows;
    }
    ITovikPhone* phone = nullptr;
    ULONG fetched = 0;
    while (phones->Next(1, &phone, &fetched) == S_OK && fetched == 1 && phone) {
        Com::Ref<ITovikPhone> held;
        // Next hands over a reference with the pointer; attach takes that one over without adding
        // another, and it is released at the end of each pass.
        held.attach(phone);
        rows.push_back(phoneRow(held.get(), config));
    }
    return rows;
}

std::vector<ListRow> portRows(ITovikPortConfig* config)
{
    std::vector<ListRow> rows;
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
        // The name decides whether the port gets a row. The three calls after it may fail and
        // leave an empty label, rate 0 or portConfigNone.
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

std::vector<ListRow> componentRows(ITovikResources* registry)
{
    std::vector<ListRow> rows;
    // The registry needs no null check inside the loop: componentsOf finds nothing for a null
    // registry, so the body does not run.
    for (const auto& [id, component] : componentsOf(registry, accAll)) {
        Com::OwnedBstr name;
        Com::OwnedBstr className;
        enComponentCat category = accNone;
        SHORT port = -1;
        component->get_Name(&name);
        registry->GetClassName(id, &className);
        registry->GetCategory(id, &category);
        registry->GetPortId(id, &port);
        rows.push_back({id,
                        {numberText(id), PortControls::textOf(name.get()), PortControls::textOf(className.get()),
                         categoryText(category), numberText(port)}});
    }
    return rows;
}

} // namespace ListControls
