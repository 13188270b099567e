// Kernel object handles and the waits on them.
//
// A HANDLE points at a platform::KernelObject: files, events, mutexes, waitable timers,
// threads and processes are kinds of it. Every handle in use is entered in one table of the
// process; CloseHandle, DuplicateHandle and every call that takes a handle look it up there,
// so a closed, foreign or made-up handle gives ERROR_INVALID_HANDLE instead of touching freed
// memory. An object lives while a handle or a counted reference (platform::Ref) holds it: a
// wait in progress keeps its objects alive when another thread closes their handles.
//
// Making a kind of handle:
//
//     class FileObject final : public platform::KernelObject {          // not waitable
//         int descriptor() const override { return fd; } ...
//     };
//     HANDLE h = platform::newHandle(platform::make<FileObject>(fd));
//     platform::Ref<FileObject> file = platform::fromHandle<FileObject>(h);  // null: bad handle
//
// A kind that WaitForSingleObject/WaitForMultipleObjects can wait on derives from
// platform::Waitable and keeps its signal state under platform::waitLock():
//   - ready() answers whether a wait would be satisfied now;
//   - take() is called once a wait is satisfied and consumes the signal (an auto-reset event
//     resets); it answers WAIT_OBJECT_0 (or WAIT_ABANDONED_0 for a kind that can be abandoned);
//   - after every change that may satisfy a wait, the kind calls wakeWaiters() with the lock
//     held, or signalChanged() without it.
// The simplest kind is platform::Signal: it stays signaled once set (a thread or a process that
// ended, a manual-reset event). A thread handle is written as
//
//     class ThreadObject final : public platform::Signal { ... };
//     // when the thread function has returned:  object->set();
//
// Waits may also watch file descriptors (platform::waitForObjects) so that sockets and the
// thread's message queue wait together with handles.
//
// Thread ids (the owner of a window, the target of PostThreadMessage) are the kernel's thread
// ids (gettid), as GetCurrentThreadId answers them.
#pragma once

#include "win32/Errors.h"
#include "win32/Types.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct pollfd;

namespace platform {

struct Waiter;

// The base of every object a HANDLE points at. Intrusively counted; not copied.
class KernelObject {
public:
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // The file descriptor of a kind that wraps one (files, pipes, sockets), else -1. Starting a
    // program with standard handles gives the child these descriptors.
    virtual int descriptor() const { return -1; }

    // Reference counting (named so that no kind's own operations hide them).
    void retainObject() const noexcept { references.fetch_add(1, std::memory_order_relaxed); }
    void releaseObject() const noexcept
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

protected:
    KernelObject() = default;
    virtual ~KernelObject();

    // Called once, when the last handle to the object is closed (references may remain, for
    // instance a wait in progress). Answers ERROR_SUCCESS, or an error code that makes that
    // CloseHandle answer FALSE with this last error (the handle is gone all the same).
    virtual DWORD lastHandleClosed() { return ERROR_SUCCESS; }

private:
    friend DWORD closeObjectHandle(KernelObject*);
    mutable std::atomic<uint32_t> references{1};
};

// A counted reference to a kernel object.
template<class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Adopts one reference that the caller already holds (as make() gives).
    static Ref adopt(T* object) noexcept
    {
        Ref ref;
        ref.object = object;
        return ref;
    }
    // Takes a new reference.
    explicit Ref(T* object) noexcept : object(object)
    {
        if (object) {
            object->retainObject();
        }
    }
    Ref(const Ref& other) noexcept : Ref(other.object) {}
    Ref(Ref&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    template<class U>
    Ref(const Ref<U>& other) noexcept : Ref(other.get())
    {}
    template<class U>
    Ref(Ref<U>&& other) noexcept : object(other.detach())
    {}
    ~Ref()
    {
        if (object) {
            object->releaseObject();
        }
    }
    Ref& operator=(Ref other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }

    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    explicit operator bool() const noexcept { return object != nullptr; }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(object, nullptr); }

private:
    T* object = nullptr;
};

template<class T, class... Args>
Ref<T> make(Args&&... args)
{
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace platform

using HANDLE = platform::KernelObject*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t{0}))

constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// Closes one handle: FALSE with ERROR_INVALID_HANDLE when it is not an open handle.
BOOL CloseHandle(HANDLE handle);

// A second handle to the same object, in this process (the process handles must be this
// process: GetCurrentProcess() or null). DUPLICATE_CLOSE_SOURCE closes the source handle.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD desiredAccess,
                     BOOL inheritHandle, DWORD options);

// The pseudo handle of this process ((HANDLE)-1, as on Windows). Closing it does nothing.
HANDLE GetCurrentProcess();

// Waits until the object is signaled or the time-out ends. Answers WAIT_OBJECT_0,
// WAIT_ABANDONED_0 (a mutex whose holder ended while holding it: the caller now owns it),
// WAIT_TIMEOUT, or WAIT_FAILED (last error ERROR_INVALID_HANDLE for a handle that is not open or
// cannot be waited on).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for any one (the lowest index that is signaled: WAIT_OBJECT_0 + i or
// WAIT_ABANDONED_0 + i) or for all of them at once (WAIT_OBJECT_0, or WAIT_ABANDONED_0 + i when
// object i was an abandoned mutex). 1 to MAXIMUM_WAIT_OBJECTS handles, no handle twice in a
// wait-all; otherwise WAIT_FAILED with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace platform {

// Enters a new object in the handle table; the handle owns the reference given.
HANDLE newHandle(Ref<KernelObject> object);

// Sets the last error to ERROR_INVALID_HANDLE.
void setInvalidHandleError();

// The object behind an open handle, if it is of kind T; else null with last error
// ERROR_INVALID_HANDLE.
Ref<KernelObject> objectOf(HANDLE handle);
template<class T>
Ref<T> fromHandle(HANDLE handle)
{
    Ref<KernelObject> object = objectOf(handle);
    if (T* typed = dynamic_cast<T*>(object.get())) {
        return Ref<T>(typed);
    }
    if (object) {
        setInvalidHandleError();
    }
    return nullptr;
}

// The one lock under which every waitable object keeps its signal state.
Lock& waitLock();

struct WaitRound;

// A kernel object that can be waited on (see the top of this file).
class Waitable : public KernelObject {
public:
    // With waitLock() held: true when a wait by the calling thread would be satisfied now.
    virtual bool ready() const ZELK_REQUIRES(waitLock()) = 0;
    // With waitLock() held, once a wait on this object is satisfied: consume the signal.
    virtual DWORD take() ZELK_REQUIRES(waitLock()) { return WAIT_OBJECT_0; }
    // With waitLock() held: the time at which ready() becomes true by itself (a timer), if any.
    virtual std::optional<std::chrono::steady_clock::time_point> deadline() const ZELK_REQUIRES(waitLock())
    {
        return std::nullopt;
    }

    // Kinds whose state lives outside this process (named mutexes) answer true and implement
    // tryTakeOutside() / waitOutside() instead of ready()/take(); they are polled while other
    // objects of the same wait are watched.
    virtual bool outside() const { return false; }
    // With or without the lock, never blocking: take the object now if possible; WAIT_OBJECT_0, WAIT_ABANDONED_0,
    // WAIT_TIMEOUT when it is held elsewhere, or WAIT_FAILED with the last error set.
    virtual DWORD tryTakeOutside() { return WAIT_FAILED; }
    // Without the lock: wait for this object alone until the deadline (none: no limit).
    virtual DWORD waitOutside(std::optional<std::chrono::steady_clock::time_point>) { return WAIT_FAILED; }
    // Without the lock: give back what tryTakeOutside() took (a wait-all that could not finish).
    virtual void untakeOutside() {}

protected:
    // With waitLock() held: wake every thread that waits on this object to look again.
    void wakeWaiters() ZELK_REQUIRES(waitLock());
    // Without the lock: the same, taking the lock.
    void signalChanged() ZELK_EXCLUDES(waitLock());

private:
    friend struct WaitRound;
    std::vector<Waiter*> waiters ZELK_GUARDED_BY(waitLock());
};

// A waitable object that stays signaled from set() to reset().
class Signal : public Waitable {
public:
    void set();
    void reset();
    bool isSet() const;

    bool ready() const override ZELK_REQUIRES(waitLock()) { return signaled; }

protected:
    bool signaled ZELK_GUARDED_BY(waitLock()) = false;
};

// The general wait: handles (any one or all of them), an extra object and file descriptors.
// Answers as WaitForMultipleObjects for the handles (count = handles.size()); the extra object
// (the thread's message queue in MsgWaitForMultipleObjects) counts as one more object at index
// count: with waitAll it must be ready too. A descriptor that becomes ready ends the wait at
// once, with its revents filled in, answering WAIT_OBJECT_0 + count + (extraObject ? 1 : 0) +
// its index. No handles at all is allowed here when there is something else to wait for.
DWORD waitForObjects(std::span<const HANDLE> handles, bool waitAll, DWORD milliseconds,
                     std::span<pollfd> descriptors = {}, Waitable* extraObject = nullptr);

// Waits for any one of the handles, as WaitForMultipleObjects does, or until one of the pipes
// (or other handles over a descriptor) in `readable` has something to read or its other end
// has closed: then answers WAIT_OBJECT_0 + handles.size() + the pipe's index. A handle in
// `readable` without a descriptor fails with ERROR_INVALID_HANDLE.
DWORD waitForInput(std::span<const HANDLE> handles, DWORD milliseconds, std::span<const HANDLE> readable);

} // namespace platform
