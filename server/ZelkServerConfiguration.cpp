// The server object's configuration load and save (ITovikServerInternal methods 1 and 2): the
// settings component's values into the process (the switches, the tool paths) and into the port
// configuration (the configured ports, the TCP server's parameters), and back at shutdown.
#include "ZelkServer.h"

#include "ConfigurationSave.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikPortConfig.h"
#include "Trace.h"

#include "Lang/Diagnostics.h"
#include "Zelk/Settings/Server.h"
#include "com/Bstr.h"
#include "win32/text/SystemText.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

using Settings = Zelk::Settings::Server;

constexpr LONG loadedPortRate = 38400;

// Whether the last save saved every part.
std::atomic<bool> savedInFull{true};

// Runs one step of the load or the save. Whatever it throws is caught and traced as a warning
// naming the step, and its reason goes to `failure` when one is given; answers whether the step
// went through.
template<class Body>
bool runStep(const char* operation, const char* step, Body&& body, std::string* failure = nullptr) noexcept
{
    std::string reason;
    try {
        body();
        return true;
    } catch (...) {
        reason = CurrentExceptionReason();
    }
    TraceMessage("TOVIK Server: warning: the configuration %s skipped %s: %s", operation, step, reason.c_str());
    if (failure != nullptr) {
        try {
            *failure = reason;
        } catch (...) {
            // No memory to copy the reason: it is in the trace line above, and false says the step failed.
        }
    }
    return false;
}

// One settings call, after the getInstance call that each is preceded by.
template<class Call>
auto settingsCall(Call&& call)
{
    Settings::getInstance();
    return call();
}

struct ToolStep {
    ClientTool tool;
    const char* step;
    System::Path (*get)();
};

// The tool paths, in the order in which the load reads them.
const ToolStep toolSteps[] = {
    {ClientTool::Ostrel, "the path of Ostrel", &Settings::getOstrelPath},
    {ClientTool::ZelkConfiguration, "the path of ZELK Configuration", &Settings::getZelkConfigurationPath},
    {ClientTool::Kessory, "the path of Kessory", &Settings::getKessoryPath},
    {ClientTool::Almire, "the path of Almire", &Settings::getAlmirePath},
    {ClientTool::Tamsel, "the path of Tamsel", &Settings::getTamselPath},
    {ClientTool::Yorrit, "the path of Yorrit", &Settings::getYorritPath},
};

// A configured port, added without being started; the answer and the id are not looked at.
void addConfiguredPort(CTovikPortConfig& ports, const Lang::String& name)
{
    const CComBSTR bstrName(platform::fromAnsi(name));
    const CComBSTR emptyLabel(u"");
    SHORT id = -1;
    ports.AddByServer(bstrName, emptyLabel, loadedPortRate, &id, false);
}

// The TCP diagnostic server's parameters. The naming mode goes over whether or not the server is
// enabled; only 0 and 1 pass, anything larger gives 0. The answers are not looked at, except that
// a port configuration without the TCP server is traced.
void applyTcpIpServerParameters(ITovikPortConfig3& ports)
{
    bool enabled = false;
    uint64_t port = 0;
    uint64_t address = 0;
    uint64_t mode = 0;
    settingsCall([&] { Settings::getTcpIpServerParameters(enabled, port, address, mode); });
    bool notImplemented = ports.put_TcpIpPortNamingMode(mode <= 1 ? static_cast<LONG>(mode) : 0) == E_NOTIMPL;
    if (enabled) {
        const auto port32 = static_cast<uint32_t>(port);
        const auto address32 = static_cast<uint32_t>(address);
        if (address32 == 0) {
            notImplemented |= ports.put_TcpIpServerPort(static_cast<LONG>(port32)) == E_NOTIMPL;
            notImplemented |= ports.put_TcpIpServerEnabled(1) == E_NOTIMPL;
        } else {
            char addressText[16];
            std::snprintf(addressText, sizeof addressText, "%u.%u.%u.%u", (address32 >> 24) & 0xFFu,
                          (address32 >> 16) & 0xFFu, (address32 >> 8) & 0xFFu, address32 & 0xFFu);
            char portText[16];
            std::snprintf(portText, sizeof portText, "%u", port32);
            const CComBSTR bstrAddress(platform::fromAnsi(addressText));
            const CComBSTR bstrPort(platform::fromAnsi(portText));
            notImplemented |= ports.StartTcpIpServerOnAddress(bstrAddress, bstrPort) == E_NOTIMPL;
        }
    }
    if (notImplemented) {
        TraceMessage("TOVIK Server: the port configuration has no TCP diagnostic server; its parameters wait");
    }
}

} // namespace

HRESULT ZelkServer::ConfigurationLoad()
{
    TraceMessage("Loading Server Configuration");
    if (GetPersistence() == nullptr) {
        return E_FAIL;
    }
    const char* const load = "load";
    bool complete = true;
    complete &= runStep(load, "the settings", [] { settingsCall([] { Settings::initializeSettings(); }); });
    complete &= runStep(load, "Auto Port Addition",
                        [] { SetAutoPortAddition(settingsCall([] { return Settings::getAutoPortAdd(); })); });
    complete &= runStep(load, "Auto Server Shutdown",
                        [] { SetAutoServerShutdown(settingsCall([] { return Settings::getAutoServerShutdown(); })); });
    for (const ToolStep& tool : toolSteps) {
        complete &= runStep(load, tool.step, [&] { SetClientToolPath(tool.tool, settingsCall(tool.get)); });
    }

    Com::Ref<ITovikPortConfig> keepAlive;
    CTovikPortConfig* const ports = serverModule.GetPortConfigObject(keepAlive);
    if (ports == nullptr) {
        TraceMessage("TOVIK Server: no port configuration: the configured ports and the TCP server are not loaded");
    } else {
        Zelk::Settings::NameList names;
        complete &= runStep(load, "the configured ports",
                            [&] { settingsCall([&] { Settings::getConfiguredPortList(names); }); });
        for (const Lang::String& name : names) {
            const std::string step = "the port " + name;
            complete &= runStep(load, step.c_str(), [&] { addConfiguredPort(*ports, name); });
        }
        complete &= runStep(load, "the TCP server parameters", [&] { applyTcpIpServerParameters(*ports); });
    }
    return complete ? S_OK : E_FAIL;
}

HRESULT ZelkServer::ConfigurationSave()
{
    TraceMessage("Saving Server Configuration");
    const char* const save = "save";
    std::string unsaved; // "<part> (<reason>)", joined by "; "
    bool complete = true;
    const auto step = [&](const char* part, auto&& body) {
        std::string reason;
        if (!runStep(save, part, body, &reason)) {
            complete = false;
            try {
                unsaved += (unsaved.empty() ? "" : "; ") + std::string(part) + " (" + reason + ")";
            } catch (...) {
                // Without memory for the words the part still counts as not saved.
            }
        }
    };
    step("the port text file", [] {
        if (CTovikPersist* const persistence = GetPersistence()) {
            persistence->save();
            // The text file's save answers 0 whatever happened; what failed it keeps.
            const auto* file = dynamic_cast<const CTovikINIFile*>(persistence);
            if (file != nullptr && !file->lastFailure().empty()) {
                throw std::runtime_error(file->lastFailure());
            }
        }
    });
    step("Auto Port Addition", [] { settingsCall([] { Settings::setAutoPortAdd(AutoPortAddition.load()); }); });
    step("Auto Server Shutdown",
         [] { settingsCall([] { Settings::setAutoServerShutdown(AutoServerShutdown.load()); }); });
    step("the TCP server parameters", [] {
        Com::Ref<ITovikPortConfig> keepAlive;
        if (CTovikPortConfig* const ports = serverModule.GetPortConfigObject(keepAlive)) {
            ports->SaveUnsavedTcpServerParameters();
        }
    });
    savedInFull.store(complete);
    if (!complete) {
        std::fprintf(stderr,
                     "ZelkServer: the configuration was not saved in full: %s. What was saved before stays for "
                     "the next start.\n",
                     unsaved.c_str());
    }
    return S_OK;
}

std::string CurrentExceptionReason() noexcept
{
    return Lang::currentExceptionMessage("an unknown exception");
}

bool ConfigurationSavedInFull()
{
    return savedInFull.load();
}
