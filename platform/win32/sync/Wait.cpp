// The waits on kernel objects: one lock for every signal state, and a wake-up descriptor per
// waiting thread. A waiter checks its objects under the lock and, when none satisfies the wait,
// registers with each of them before it lets the lock go; an object that changes wakes every
// registered waiter, which looks again. No wake-up can fall between the look and the sleep.
#include "win32/sync/Handle.h"
#include "win32/sync/ObjectWatch.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/sync/TimerClock.h"
#include "win32/windows/WindowHooks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

using Clock = std::chrono::steady_clock;

// An eventfd serves as the wake-up flag: each wake adds to its counter, and poll reports it
// readable while the counter is not zero. It is non-blocking so that draining an unset flag
// returns at once.
struct Waiter {
    UniqueFd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}; // none when the system refused one

    void wake() const
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd.get(), &one, sizeof one);
    }
    void drain() const
    {
        // One read resets the counter, so several wake-ups collapse into a single further look.
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(fd.get(), &value, sizeof value);
    }
};

// Registers and unregisters a waiter with the objects of one wait.
struct WaitRound {
    static void add(Waitable& object, Waiter* waiter) ZELK_REQUIRES(waitLock()) { object.waiters.push_back(waiter); }
    static void remove(Waitable& object, Waiter* waiter) ZELK_REQUIRES(waitLock())
    {
        auto& list = object.waiters;
        // Erases one entry only. A wait for any object may name the same object twice, which
        // registers the waiter twice and calls this twice.
        if (auto it = std::find(list.begin(), list.end(), waiter); it != list.end()) {
            list.erase(it);
        }
    }
};

namespace {

// An outside object is looked at again after this long when nothing else woke the wait.
constexpr auto outsidePollInterval = std::chrono::milliseconds(10);

// Each thread makes one waiter on first use and keeps it for its later waits. Null means that
// there is no descriptor to sleep on.
Waiter* threadWaiter()
{
    thread_local Waiter waiter;
    return waiter.fd ? &waiter : nullptr;
}

// The waiters registered with their objects, so that a manual clock's advance can wake
// them all.
std::vector<Waiter*>& activeWaiters() ZELK_REQUIRES(waitLock())
{
    waitLock().assertHeld();
    // Never destroyed, so that it outlives static destruction.
    static auto* list = new std::vector<Waiter*>;
    return *list;
}

DWORD failWith(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

// One look at the objects. Answers the result of a satisfied wait, WAIT_FAILED, or nothing
// when the wait goes on.
std::optional<DWORD> look(std::span<const Ref<Waitable>> objects, bool waitAll) ZELK_REQUIRES(waitLock())
{
    waitLock().assertHeld();
    const DWORD n = static_cast<DWORD>(objects.size());
    if (!waitAll) {
        // The lowest index that can be taken wins, and only that object is taken.
        for (DWORD i = 0; i < n; ++i) {
            Waitable& object = *objects[i];
            if (object.outside()) {
                DWORD r = object.tryTakeOutside();
                if (r == WAIT_FAILED) {
                    return WAIT_FAILED;
                }
                if (r != WAIT_TIMEOUT) {
                    // The index is added to the base code, so an abandoned object at index 2
                    // answers WAIT_ABANDONED_0 + 2.
                    return r + i;
                }
            } else if (object.ready()) {
                return object.take() + i;
            }
        }
        return std::nullopt;
    }

    // Nothing is taken until every object of this process is ready. The lock is held throughout,
    // so they stay ready; outside objects can only be tested by trying to take them.
    for (const auto& object : objects) {
        if (!object->outside() && !object->ready()) {
            return std::nullopt;
        }
    }
    DWORD result = WAIT_OBJECT_0;
    std::vector<Waitable*> taken;
    // Outside objects are taken before the others because these attempts can fail and be undone,
    // whereas take() has no way back.
    for (DWORD i = 0; i < n; ++i) {
        Waitable& object = *objects[i];
        if (!object.outside()) {
            continue;
        }
        DWORD r = object.tryTakeOutside();
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) {
            taken.push_back(&object);
            if (r == WAIT_ABANDONED_0 && result == WAIT_OBJECT_0) {
                result = WAIT_ABANDONED_0 + i;
            }
            continue;
        }
        // A wait for all takes everything or nothing, so the outside objects taken so far are
        // given back.
        for (Waitable* back : taken) {
            back->untakeOutside();
        }
        if (r == WAIT_FAILED) {
            return WAIT_FAILED;
        }
        return std::nullopt;
    }
    for (DWORD i = 0; i < n; ++i) {
        Waitable& object = *objects[i];
        // take() stands before the test of result, so that an earlier abandoned object cannot keep
        // this one from being taken. The first abandoned object found gives the result, outside
        // ones first.
        if (!object.outside() && object.take() == WAIT_ABANDONED_0 && result == WAIT_OBJECT_0) {
            result = WAIT_ABANDONED_0 + i;
        }
    }
    return result;
}

int pollTimeout(std::optional<Clock::time_point> until, Clock::time_point now)
{
    if (!until) {
        return -1;
    }
    if (*until <= now) {
        return 0;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now).count();
    // Rounds up to whole milliseconds: 1,500,000 ns gives 2. Rounding down would make poll return
    // early and spin through the last fraction. A wait cut short by INT_MAX is resumed by the
    // caller's loop.
    int64_t ms = (ns + 999999) / 1000000;
    return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

} // namespace

Lock& waitLock()
{
    static Lock* lock = new Lock("waitLock()"); // used until the very end of the process
    return *lock;
}

void wakeAllWaiters()
{
    LockGuard guard(waitLock());
    for (Waiter* waiter : activeWaiters()) {
        waiter->wake();
    }
}

// Uses a waiter of its own, not the thread's, so the registration lasts as long as the watch and
// is independent of any wait the thread makes meanwhile.
ObjectWatch::ObjectWatch(Ref<Waitable> watched) : object(std::move(watched)), waiter(std::make_unique<Waiter>())
{
    if (waiter->fd) {
        LockGuard guard(waitLock());
        WaitRound::add(*object, waiter.get());
    }
}

// The waiter's descriptor closes after this, once no object can wake it.
ObjectWatch::~ObjectWatch()
{
    if (waiter->fd) {
        LockGuard guard(waitLock());
        WaitRound::remove(*object, waiter.get());
    }
}

int ObjectWatch::descriptor() const
{
    return waiter->fd.get();
}

void ObjectWatch::drain() const
{
    if (waiter->fd) {
        waiter->drain();
    }
}

// For callers that already hold waitLock(), which also protects the list; signalChanged() takes
// the lock itself.
void Waitable::wakeWaiters()
{
    waitLock().assertHeld();
    for (Waiter* waiter : waiters) {
        waiter->wake();
    }
}

void Waitable::signalChanged()
{
    LockGuard guard(waitLock());
    wakeWaiters();
}

void Signal::set()
{
    LockGuard guard(waitLock());
    signaled = true;
    wakeWaiters();
}

void Signal::reset()
{
    // Clearing a signal cannot satisfy a wait, so nobody is woken.
    LockGuard guard(waitLock());
    signaled = false;
}

bool Signal::isSet() const
{
    LockGuard guard(waitLock());
    return signaled;
}

// Looks, sleeps in poll and looks again until a wait is satisfied, a descriptor is ready or the
// time is up. Results count the handles first, then extraObject if given, then the descriptors.
DWORD waitForObjects(std::span<const HANDLE> handles, bool waitAll, DWORD milliseconds, std::span<pollfd> descriptors,
                     Waitable* extraObject)
{
    const DWORD count = static_cast<DWORD>(handles.size());
    if (handles.size() > MAXIMUM_WAIT_OBJECTS || (handles.empty() && descriptors.empty() && !extraObject)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    std::vector<Ref<Waitable>> objects;
    objects.reserve(handles.size() + 1);
    for (HANDLE handle : handles) {
        Ref<Waitable> object = fromHandle<Waitable>(handle);
        if (!object) {
            return WAIT_FAILED;
        }
        // Compares objects, not handles, since two handles may name one object. A wait for all
        // would test it as ready once and then take it twice.
        if (waitAll && std::any_of(objects.begin(), objects.end(),
                                   [&](const Ref<Waitable>& other) { return other.get() == object.get(); })) {
            return failWith(ERROR_INVALID_PARAMETER);
        }
        objects.push_back(std::move(object));
    }
    if (extraObject) {
        objects.emplace_back(extraObject);
    }

    std::optional<Clock::time_point> deadline;
    if (milliseconds != INFINITE) {
        // An absolute deadline, so wake-ups that satisfy nothing do not lengthen the wait. With 0
        // ms the objects still get one look.
        deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    }
    // A lone outside object does its own waiting, which avoids the repeated looks below.
    if (objects.size() == 1 && descriptors.empty() && objects[0]->outside()) {
        return objects[0]->waitOutside(deadline);
    }
    const bool anyOutside = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o->outside(); });

    Waiter* me = threadWaiter();
    if (!me) {
        return failWith(ERROR_TOO_MANY_OPEN_FILES);
    }
    // Clears a wake-up left over from the thread's previous wait. The waiter is not registered
    // yet, so no signal for this wait can be lost.
    me->drain();

    std::vector<pollfd> polls(1 + descriptors.size());
    polls[0] = {me->fd.get(), POLLIN, 0};
    std::copy(descriptors.begin(), descriptors.end(), polls.begin() + 1);

    bool registered = false;
    // Must run on every way out after registration: the objects would otherwise keep a pointer to
    // a waiter that goes away with its thread. It takes waitLock(), so it is called after the
    // guard of the loop has gone.
    auto unregister = [&] {
        if (registered) {
            LockGuard guard(waitLock());
            for (auto& object : objects) {
                WaitRound::remove(*object, me);
            }
            std::erase(activeWaiters(), me);
        }
    };

    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        const bool manualClock = timerClockIsManual();
        std::optional<Clock::time_point> until = deadline;
        {
            LockGuard guard(waitLock());
            if (std::optional<DWORD> done = look(objects, waitAll)) {
                result = *done;
                break;
            }
            if (!registered) {
                for (auto& object : objects) {
                    WaitRound::add(*object, me);
                }
                activeWaiters().push_back(me);
                registered = true;
            }
            // The due times of timers are in the timer clock's time; a manual clock wakes the
            // waiters when it moves instead.
            for (auto& object : manualClock ? std::span<Ref<Waitable>>() : std::span<Ref<Waitable>>(objects)) {
                // The earliest due time shortens the sleep but not the wait: when it comes, the
                // loop looks again.
                if (auto due = object->deadline(); due && (!until || *due < *until)) {
                    until = due;
                }
            }
        }
        auto now = Clock::now();
        // Tested after the look, so an object that is ready at the deadline still wins over the
        // time-out.
        if (deadline && now >= *deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        // Outside objects may change without waking this thread, so the sleep is capped at the
        // poll interval.
        if (anyOutside && (!until || *until > now + outsidePollInterval)) {
            until = now + outsidePollInterval;
        }
        for (auto& p : polls) {
            p.revents = 0;
        }
        int ready = pollForWait(polls.data(), polls.size(), pollTimeout(until, now));
        if (ready < 0) {
            // An interrupted sleep is not an error; the next round computes the remaining time
            // afresh.
            if (errno == EINTR) {
                continue;
            }
            unregister();
            return failWith(ERROR_INVALID_PARAMETER);
        }
        // A ready descriptor ends the wait before the objects are looked at again; their signals
        // are not taken and stay for a later wait.
        for (size_t j = 0; j < descriptors.size(); ++j) {
            if (polls[1 + j].revents) {
                for (size_t k = 0; k < descriptors.size(); ++k) {
                    descriptors[k].revents = polls[1 + k].revents;
                }
                unregister();
                // With 2 handles and an extraObject, descriptor 1 answers WAIT_OBJECT_0 + 4.
                return WAIT_OBJECT_0 + count + (extraObject ? 1 : 0) + static_cast<DWORD>(j);
            }
        }
        if (polls[0].revents) {
            // Drained before the next look: a wake-up that arrives after this leaves the
            // descriptor readable, and the following poll returns at once.
            me->drain();
        }
    }
    unregister();
    return result;
}

// Each readable handle is watched through its descriptor, so a ready one answers WAIT_OBJECT_0 +
// handles.size() + its index. Such an object is only reported, not taken.
DWORD waitForInput(std::span<const HANDLE> handles, DWORD milliseconds, std::span<const HANDLE> readable)
{
    std::vector<Ref<KernelObject>> objects; // their descriptors stay open for the wait
    std::vector<pollfd> descriptors;
    for (HANDLE handle : readable) {
        Ref<KernelObject> object = objectOf(handle);
        if (!object) {
            return WAIT_FAILED;
        }
        if (object->descriptor() < 0) {
            return failWith(ERROR_INVALID_HANDLE);
        }
        descriptors.push_back(pollfd{object->descriptor(), POLLIN, 0});
        objects.push_back(std::move(object));
    }
    return waitForObjects(handles, false, milliseconds, descriptors);
}

} // namespace platform

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return platform::waitForObjects(std::span<const HANDLE>(&handle, 1), false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    // A count of 0 is refused here, although waitForObjects accepts no handles when it has
    // something else to wait for.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return platform::waitForObjects(std::span<const HANDLE>(handles, count), waitAll != FALSE, milliseconds);
}
