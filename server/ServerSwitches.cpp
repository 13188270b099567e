/*
 * Holds settings that several threads may touch: two atomic switches, each written through a
 * setter, and a table of tool paths behind one lock. The path functions first turn the tool into
 * an array index, then copy under the lock.
 */
#include "ServerSwitches.h"

#include "win32/sync/Lock.h"

#include <array>

std::atomic<bool> AutoPortAddition{true};
std::atomic<bool> AutoServerShutdown{true};

namespace {

struct ClientToolPaths {
    platform::Lock lock{"client tools lock"};
    std::array<System::Path, clientToolCount> paths ZELK_GUARDED_BY(lock);
};

ClientToolPaths& clientToolPaths()
{
    // Built on first use, so it is ready whichever code asks first.
    static ClientToolPaths tools;
    return tools;
}

size_t indexOf(ClientTool tool)
{
    const auto index = static_cast<int32_t>(tool);
    // A value outside 0 to 5, such as -1 or 6, gives 6, which callers test before they index.
    return index >= 0 && index < clientToolCount ? static_cast<size_t>(index) : clientToolCount;
}

} // namespace

void SetAutoPortAddition(bool on)
{
    AutoPortAddition.store(on);
}

void SetAutoServerShutdown(bool on)
{
    AutoServerShutdown.store(on);
}

System::Path GetClientToolPath(ClientTool tool)
{
    const size_t index = indexOf(tool);
    if (index == clientToolCount) {
        return {};
    }
    ClientToolPaths& tools = clientToolPaths();
    platform::LockGuard guard(tools.lock);
    return tools.paths[index];
}

void SetClientToolPath(ClientTool tool, const System::Path& path)
{
    const size_t index = indexOf(tool);
    if (index == clientToolCount) {
        return;
    }
    ClientToolPaths& tools = clientToolPaths();
    platform::LockGuard guard(tools.lock);
    tools.paths[index] = path;
}
