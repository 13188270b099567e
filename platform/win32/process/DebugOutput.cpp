/*
 * Passes trace text first to an installed hook, then to a file that is opened and closed again for
 * each text. Narrow and UTF-16 text have separate hooks but end in the same file, the latter
 * converted to UTF-8. The hooks are shared by the threads and are read and replaced under one
 * lock.
 */
#include "win32/process/DebugOutput.h"

#include "win32/Unique.h"
#include "win32/sync/Lock.h"
#include "win32/text/Utf8.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

platform::Lock hookLock{"hookLock (DebugOutput.cpp)"};
DebugOutputHook narrowHook;
DebugOutputHookW wideHook;

void appendToFile(std::string_view bytes)
{
    const char* path = std::getenv("ZELK_DEBUG_OUTPUT");
    // Empty text returns before the open, so it does not create the file either.
    if (!path || !*path || bytes.empty()) {
        return;
    }
    const platform::UniqueFd file(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    const int fd = file.get();
    if (fd < 0) {
        return;
    }
    // One write per text, so that texts from several threads do not interleave.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // After a short write the loop goes on with the rest: if 60 of 100 bytes were taken, the
        // next write starts at byte 60.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace

void debugOutput(std::string_view text)
{
    DebugOutputHook hook;
    {
        platform::LockGuard guard(hookLock);
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // install another hook or send text without waiting for this lock.
        hook = narrowHook;
    }
    if (hook) {
        hook(text);
    }
    int saved = errno;
    appendToFile(text);
    errno = saved;
}

void debugOutput(std::u16string_view text)
{
    DebugOutputHookW hook;
    {
        platform::LockGuard guard(hookLock);
        hook = wideHook;
    }
    if (hook) {
        hook(text);
    }
    int saved = errno;
    appendToFile(toUtf8(text));
    errno = saved;
}

void traceStep(std::string_view text)
{
    std::string line = program_invocation_short_name;
    line += " (process " + std::to_string(::getpid()) + "): ";
    line += text;
    line += '\n';
    debugOutput(std::string_view(line));
}

DebugOutputHook setDebugOutputHook(DebugOutputHook hook)
{
    platform::LockGuard guard(hookLock);
    // After the swap the parameter holds the previous hook, which is what the caller gets back.
    std::swap(hook, narrowHook);
    return hook;
}

DebugOutputHookW setDebugOutputHookW(DebugOutputHookW hook)
{
    platform::LockGuard guard(hookLock);
    std::swap(hook, wideHook);
    return hook;
}

} // namespace platform

void OutputDebugStringA(LPCSTR text)
{
    if (text) {
        platform::debugOutput(std::string_view(text));
    }
}

void OutputDebugStringW(LPCWSTR text)
{
    if (text) {
        platform::debugOutput(std::u16string_view(text));
    }
}
