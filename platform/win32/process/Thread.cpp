#include "win32/process/Thread.h"

#include "win32/LastError.h"
#include "win32/sync/Lock.h"

#include <cerrno>
#include <chrono>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The object behind a thread handle. The running thread holds a reference of its own, so the
// object outlives every handle until the thread has ended.
class ThreadObject final : public Signal {
public:
    explicit ThreadObject(ThreadFunction function) : function(std::move(function)) {}

    ~ThreadObject() override
    {
        // The thread drops its reference last thing; what is left of it is the C++ run time's
        // exit path, which a join waits out. The thread itself cannot join itself.
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    // Launches the thread and waits until it has published its id. False when the system
    // refuses a new thread.
    bool launch(bool suspended, Ref<ThreadObject> self)
    {
        try {
            thread = std::thread(&ThreadObject::main, this, std::move(self));
        } catch (const std::system_error&) {
            return false;
        }
        platform::ConditionGuard guard(gateLock);
        while (!idKnown) {
            guard.wait(gateChanged);
        }
        if (!suspended) {
            gate = Gate::Open;
            gateChanged.notifyAll();
        }
        return true;
    }

    DWORD resume()
    {
        platform::LockGuard guard(gateLock);
        if (gate != Gate::Shut) {
            return 0;
        }
        gate = Gate::Open;
        gateChanged.notifyAll();
        return 1;
    }

    bool cancel()
    {
        platform::LockGuard guard(gateLock);
        if (gate != Gate::Shut) {
            return false;
        }
        gate = Gate::Cancelled;
        gateChanged.notifyAll();
        return true;
    }

    DWORD id() const
    {
        platform::LockGuard guard(gateLock);
        return threadId;
    }

protected:
    DWORD lastHandleClosed() override
    {
        // Nobody can resume the thread any more.
        cancel();
        return ERROR_SUCCESS;
    }

private:
    enum class Gate { Shut, Open, Cancelled };

    void main(Ref<ThreadObject> self)
    {
        Gate passed;
        {
            platform::ConditionGuard guard(gateLock);
            threadId = static_cast<DWORD>(::gettid());
            idKnown = true;
            gateChanged.notifyAll();
            while (gate == Gate::Shut) {
                guard.wait(gateChanged);
            }
            passed = gate;
        }
        if (passed == Gate::Open) {
            function();
        }
        function = nullptr; // what the function holds goes with the thread
        set();
        self = nullptr; // may destroy this object (then on this thread: detached above)
    }

    ThreadFunction function;
    std::thread thread;
    mutable platform::Lock gateLock{"gateLock (Thread.cpp)"};
    platform::Condition gateChanged;
    Gate gate = Gate::Shut;
    bool idKnown = false;
    DWORD threadId = 0;
};

Ref<ThreadObject> threadOf(HANDLE handle)
{
    return fromHandle<ThreadObject>(handle);
}

} // namespace

HANDLE createThread(ThreadFunction function, bool suspended, DWORD* threadId)
{
    Ref<ThreadObject> object = make<ThreadObject>(std::move(function));
    if (!object->launch(suspended, object)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) {
        *threadId = object->id();
    }
    return newHandle(std::move(object));
}

uintptr_t beginThreadEx(void* /*security*/, unsigned /*stackSize*/, unsigned (*start)(void*), void* argument,
                        unsigned initFlags, unsigned* threadId)
{
    if (!start) {
        errno = EINVAL;
        return 0;
    }
    DWORD id = 0;
    HANDLE handle = createThread([start, argument]() -> DWORD { return start(argument); },
                                 (initFlags & CREATE_SUSPENDED) != 0, &id);
    if (!handle) {
        errno = EAGAIN;
        return 0;
    }
    if (threadId) {
        *threadId = id;
    }
    return reinterpret_cast<uintptr_t>(handle);
}

bool cancelThread(HANDLE thread)
{
    Ref<ThreadObject> object = threadOf(thread);
    return object && object->cancel();
}

} // namespace platform

HANDLE CreateThread(void* /*securityAttributes*/, SIZE_T /*stackSize*/, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platform::createThread([start, parameter]() -> DWORD { return start(parameter); },
                                  (creationFlags & CREATE_SUSPENDED) != 0, threadId);
}

DWORD ResumeThread(HANDLE thread)
{
    platform::Ref<platform::ThreadObject> object = platform::threadOf(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFF;
    }
    return object->resume();
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(::gettid());
}

BOOL SwitchToThread()
{
    return ::sched_yield() == 0 ? TRUE : FALSE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
