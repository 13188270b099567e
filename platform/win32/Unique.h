// Owners of one descriptor, handle or registry key each: platform::UniqueFd (::close),
// platform::UniqueHandle (CloseHandle) and platform::UniqueRegKey (RegCloseKey).
//
// An owner is move-only and closes what it holds exactly once: when it goes, when reset()
// gives it another value, or when another owner is moved into it. A moved-from owner and one
// that gave its value away with release() hold nothing and close nothing. get() answers the
// value without giving it up.
//
// Closing through an owner keeps errno and the thread's last error as they were, so a failure
// path may set its error and return while the owner closes behind it. A close whose answer
// matters (the last flush of a written file) is written out: release() the value and close it.
//
//     platform::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
//     if (!file) { return errorFromErrno(errno); }
//     ::read(file.get(), ...);
//
// The class template UniqueResource takes the kind's traits (value_type, invalid(), valid(),
// close()), which is also how the tests count the closes.
#pragma once

#include "win32/LastError.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Handle.h"

#include <cerrno>
#include <utility>

namespace platform {

template<class Traits>
class UniqueResource {
public:
    using value_type = typename Traits::value_type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(value_type value) noexcept : value(value) {}
    ~UniqueResource() { closeValue(value); }

    UniqueResource(UniqueResource&& other) noexcept : value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    value_type get() const noexcept { return value; }
    explicit operator bool() const noexcept { return Traits::valid(value); }

    // Gives the value up: the caller closes it.
    [[nodiscard]] value_type release() noexcept { return std::exchange(value, Traits::invalid()); }

    // Holds `next` (nothing by default) and closes what was held before, if anything.
    void reset(value_type next = Traits::invalid()) noexcept { closeValue(std::exchange(value, next)); }

private:
    static void closeValue(value_type old) noexcept
    {
        if (Traits::valid(old)) {
            Traits::close(old);
        }
    }

    value_type value = Traits::invalid();
};

struct FdTraits {
    using value_type = int;
    static constexpr int invalid() noexcept { return -1; }
    static constexpr bool valid(int fd) noexcept { return fd >= 0; }
    static void close(int fd) noexcept;
};

struct HandleTraits {
    using value_type = HANDLE;
    static HANDLE invalid() noexcept { return nullptr; }
    // Both failure answers of the Windows calls (null and INVALID_HANDLE_VALUE) hold nothing.
    static bool valid(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) noexcept;
};

struct RegKeyTraits {
    using value_type = HKEY;
    static HKEY invalid() noexcept { return nullptr; }
    static bool valid(HKEY key) noexcept { return key != nullptr; }
    static void close(HKEY key) noexcept;
};

using UniqueFd = UniqueResource<FdTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;

} // namespace platform
