/*
 * Turns a port's phone status changes into log lines without repeating itself. A ready status is
 * looked up through the module, formatted and compared with what was last written for that port; a
 * gone status is logged only if a ready line is on record, and clears that record. Other statuses
 * do nothing. The records are shared by all callers under one lock, which is released before the
 * line is written.
 */
#include "PhoneLog.h"

#include "EventsLog.h"
#include "TovikModule.h"
#include "Trace.h"
#include "win32/sync/Lock.h"

#include "com/OwnedBstr.h"
#include "contract/EnumerationTexts.h"
#include "win32/text/SystemText.h"

#include <map>

namespace Zelk::Server {
namespace {

// What was last written of each port's phone, with the port's name then (the port may be gone
// when its phone is); a port absent has no phone written.
struct WrittenPhone {
    // The whole formatted line, so a change in port name, mode, ESN or model counts as new.
    std::string line;
    std::string portName;
};

struct WrittenPhones {
    platform::Lock lock{"phone log lock"};
    std::map<SHORT, WrittenPhone> phones ZELK_GUARDED_BY(lock);
};

WrittenPhones& writtenPhones()
{
    static auto* instance = new WrittenPhones; // the pump may write until the process ends
    return *instance;
}

// To the events log, then to the trace.
void write(const std::string& line)
{
    Zelk::Server::logServerLine(line);
    TraceMessage("%s", line.c_str());
}

// Falls back to a fixed text, so a failed lookup still yields a complete line.
std::string portNameOf(SHORT portId)
{
    const Com::Ref<ITovikPortConfig> ports = serverModule.GetPortConfig();
    Com::OwnedBstr name;
    if (!ports || FAILED(ports->GetPortName(portId, &name)) || !name.get()) {
        return "an unnamed port";
    }
    return platform::toAnsi(name.get());
}

bool isGone(SHORT status)
{
    return status == phoneStatusNone || status == phoneStatusPortNotPresent || status == phoneStatusPhoneNotPresent;
}

} // namespace

std::string phoneFoundLine(const std::string& portName, SHORT portId, int32_t mode, uint32_t esn, int32_t model)
{
    return "phone on " + portName + " (port " + std::to_string(portId) + "): mode " +
           platform::toAnsi(phoneModeText(static_cast<enPhoneMode>(mode))) + ", ESN " + platform::toAnsi(hexText(esn)) +
           ", model " + std::to_string(model);
}

std::string phoneGoneLine(const std::string& portName, SHORT portId)
{
    return "phone gone from " + portName + " (port " + std::to_string(portId) + ")";
}

void logPhoneStatus(SHORT portId, SHORT status)
{
    WrittenPhones& written = writtenPhones();
    if (status == phoneStatusReady) {
        // Without the phone there is nothing to log, and the port's old record stays as it was.
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        Com::Ref<ITovikPhone> phone;
        if (!registry || FAILED(registry->GetPhoneByPortId(portId, &phone)) || !phone) {
            return;
        }
        enPhoneMode mode = modeNone;
        ULONG esn = 0;
        LONG model = 0;
        phone->get_PhoneMode(&mode);
        phone->get_Esn(&esn);
        phone->get_MobileModel(&model);
        const std::string portName = portNameOf(portId);
        const std::string line = phoneFoundLine(portName, portId, mode, esn, model);
        {
            platform::LockGuard guard(written.lock);
            // A port not seen before gets an empty entry here, which cannot equal a formatted
            // line, so its first phone is always written.
            WrittenPhone& last = written.phones[portId];
            if (last.line == line) {
                return;
            }
            last = {line, portName};
        }
        write(line);
    } else if (isGone(status)) {
        std::string portName;
        {
            platform::LockGuard guard(written.lock);
            const auto found = written.phones.find(portId);
            if (found == written.phones.end()) {
                return;
            }
            portName = found->second.portName;
            // Erased so that a second gone status writes nothing, while the same phone returning
            // is logged again even with an identical line.
            written.phones.erase(found);
        }
        write(phoneGoneLine(portName, portId));
    }
}

} // namespace Zelk::Server
