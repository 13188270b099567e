/*
 * Reads a server's ports into plain records and derives from each record its state and the texts
 * shown for it. readPorts fills the records through the server's resource, port configuration and
 * phone interfaces. The text of a port is chosen from its state, so the two follow the same rules.
 */
#include "portcontrols/PortInfo.h"

#include "portcontrols/ControlBase.h"

#include "com/OwnedBstr.h"
#include "com/Ref.h"

namespace PortControls {

PortState PortInfo::state() const
{
    // Availability comes before the phone: a disabled port with a phone in download mode still
    // answers portStateUnavailable.
    if (!available) {
        return portStateUnavailable;
    }
    if (hasPhone && (mode == modeDiagnostic || mode == modeDiagnosticOffline)) {
        return portStateDiagnostic;
    }
    if (hasPhone && (mode == modeDownload || mode == modeStreamDownload)) {
        return portStateDownload;
    }
    return portStateNoPhone;
}

std::u16string PortInfo::phoneText() const
{
    switch (state()) {
    case portStateUnavailable: return u"not available";
    case portStateDiagnostic: return u"phone online";
    case portStateDownload: return u"phone in download mode";
    case portStateNoPhone: break;
    }
    // portStateNoPhone also covers a phone in some other mode, so hasPhone decides the wording
    // here.
    return hasPhone ? u"phone" : u"no phone";
}

std::u16string PortInfo::describe() const
{
    return name + (label.empty() ? u"" : u" (" + label + u")") + u": " + phoneText();
}

std::vector<PortInfo> readPorts(ITovikServer* server)
{
    std::vector<PortInfo> ports;
    Com::Ref<ITovikResources> resources;
    Com::Ref<ITovikPortConfig> config;
    if (!server || FAILED(server->GetITovikResources(&resources)) || !resources ||
        FAILED(resources->GetITovikPortConfig(&config)) || !config) {
        return ports;
    }
    Com::Ref<IEnumTovikHandles> ids;
    SHORT count = 0;
    if (FAILED(config->GetPortIds(&ids, &count)) || !ids) {
        return ports;
    }
    SHORT id = 0;
    ULONG fetched = 0;
    while (ids->Next(1, &id, &fetched) == S_OK && fetched == 1) {
        PortInfo port;
        port.id = id;
        Com::OwnedBstr name;
        Com::OwnedBstr label;
        // A port whose name cannot be read is left out, while a missing label only leaves the
        // label empty.
        if (FAILED(config->GetPortName(id, &name))) {
            continue;
        }
        port.name = textOf(name.get());
        if (SUCCEEDED(config->GetPortLabel(id, &label))) {
            port.label = textOf(label.get());
        }
        enPortConfigStatus status = portConfigNone;
        // A status that cannot be read counts as not available.
        port.available = SUCCEEDED(config->get_status(id, &status)) &&
                         (status & (portConfigDisabled | portConfigPendingDisable)) == 0;
        Com::Ref<ITovikPhone> phone;
        if (SUCCEEDED(resources->GetPhoneByPortId(id, &phone)) && phone) {
            port.hasPhone = true;
            // The phone still counts when its mode cannot be read; with modeNone the port shows
            // "phone".
            if (FAILED(phone->get_PhoneMode(&port.mode))) {
                port.mode = modeNone;
            }
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

} // namespace PortControls
