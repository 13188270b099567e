#include "Zelk/Settings/Implementation.h"

#include "Zelk/Settings/RegistrySettings.h"

#include <atomic>

namespace Zelk::Settings {

namespace {

// The registry's implementation, made on first use and kept to the end of the process, since
// callers may reach it from threads that outlive static destruction.
Implementation& registrySettings()
{
    static RegistrySettings* const settings = new RegistrySettings();
    return *settings;
}

std::atomic<Implementation*>& current()
{
    static std::atomic<Implementation*> installed{nullptr};
    return installed;
}

} // namespace

Implementation& implementation()
{
    Implementation* standIn = current().load(std::memory_order_acquire);
    return standIn ? *standIn : registrySettings();
}

Implementation* setImplementation(Implementation* next)
{
    Implementation* previous = current().exchange(next, std::memory_order_acq_rel);
    return previous ? previous : &registrySettings();
}

} // namespace Zelk::Settings
