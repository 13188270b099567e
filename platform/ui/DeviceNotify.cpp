/*
 * Turns device events into WM_DEVICECHANGE messages for windows. Registrations sit in one list
 * guarded by uiLock(); for each event Delivery either picks the matching ones from a copy of that
 * list or broadcasts to the top-level windows, builds a record and posts it to the window's own
 * thread. A registration holds one device watch while it is listed, and whichever call takes it
 * off the list, unregistering or forgetting its window, gives that watch back. Events arrive only
 * once startDeviceDelivery has subscribed the listener.
 */
#include "ui/DeviceNotify.h"

#include "ui/Model.h"

#include "devices/DeviceEvents.h"
#include "devices/DeviceWatches.h"

#include "win32/LastError.h"
#include "win32/sync/Lock.h"
#include "win32/text/TextForms.h"
#include "win32/text/Utf8.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <optional>

namespace platform::ui {
namespace {

// What a handle or a device node names: a device by its number, anything else by its file.
struct FileId {
    // Keeps the two kinds apart, so a device number cannot equal a file system's number by chance.
    bool device = false;
    dev_t first = 0;
    ino_t second = 0;
    bool operator==(const FileId&) const = default;
};

// A device is known by st_rdev and not by its inode, so two nodes made for the same device compare
// equal. Other files need both the file system and the inode.
std::optional<FileId> fileIdOf(const struct stat& st)
{
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        return FileId{true, st.st_rdev, 0};
    }
    return FileId{false, st.st_dev, st.st_ino};
}

std::optional<FileId> fileIdOf(HANDLE handle)
{
    Ref<KernelObject> object = objectOf(handle);
    struct stat st {};
    // No identity for a handle without an object, for an object without a descriptor, or when
    // fstat fails.
    if (!object || object->descriptor() < 0 || ::fstat(object->descriptor(), &st) != 0) {
        return std::nullopt;
    }
    return fileIdOf(st);
}

std::optional<FileId> fileIdOf(const std::u16string& node)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a node matches a handle opened on the node itself.
    if (::stat(toUtf8(node).c_str(), &st) != 0) {
        return std::nullopt;
    }
    return fileIdOf(st);
}

// A kernel object, so that the HDEVNOTIFY given out is an ordinary handle that CloseHandle can
// close. The live list holds its own reference beside that handle, so ending a registration takes
// both steps: off the list, and the handle closed.
class Registration final : public KernelObject {
public:
    HWND window = nullptr;
    bool handleFilter = false;
    bool allClasses = false;
    GUID interfaceClass{};
    HANDLE handle = nullptr;    // a handle filter's handle
    std::optional<FileId> file; // what the handle had open when it registered
};

struct Registrations {
    std::vector<Ref<Registration>> live;
    // The error the next registration fails with; ERROR_SUCCESS means no failure is pending.
    DWORD failNext = ERROR_SUCCESS;
};

// The caller holds uiLock(). The object is allocated and never destroyed, so threads still running
// while the process exits can go on using it.
Registrations& registrations() ZELK_REQUIRES(uiLock())
{
    static auto* instance = new Registrations;
    return *instance;
}

// A record owned by the message that carries it: 8-byte aligned, zero-filled.
class Record {
public:
    // Rounds up to whole 8-byte words: a size of 13 takes two words, 16 bytes, while length()
    // still answers 13.
    explicit Record(size_t size) : words((size + 7) / 8, 0), size(size) {}
    template<class T>
    T* as()
    {
        return reinterpret_cast<T*>(words.data());
    }
    BYTE* bytes() { return reinterpret_cast<BYTE*>(words.data()); }
    size_t length() const { return size; }

private:
    std::vector<uint64_t> words;
    size_t size;
};

// A record with a name at nameOffset: its size is the offset plus the name and its NUL.
template<class Char>
Record namedRecord(DWORD type, size_t nameOffset, size_t fullSize, const std::u16string& name)
{
    std::basic_string<Char> text = textForm<Char>(name);
    // With the name at offset 12, "COM3" gives 12 + 5 × 2 = 22 bytes in UTF-16 and 12 + 5 = 17 in
    // the A form.
    size_t size = nameOffset + (text.size() + 1) * sizeof(Char);
    // With a short name the size can fall below that of the structure, padding included. The
    // buffer then covers the full structure, while dbch_size keeps the exact size.
    Record record(std::max(size, fullSize));
    auto* header = record.as<DEV_BROADCAST_HDR>();
    header->dbch_size = static_cast<DWORD>(size);
    header->dbch_devicetype = type;
    std::memcpy(record.bytes() + nameOffset, text.c_str(), (text.size() + 1) * sizeof(Char));
    return record;
}

Record interfaceRecord(bool wide, const GUID& interfaceClass, const std::u16string& node)
{
    Record record =
        wide ? namedRecord<char16_t>(DBT_DEVTYP_DEVICEINTERFACE, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name),
                                     sizeof(DEV_BROADCAST_DEVICEINTERFACE_W), node)
             : namedRecord<char>(DBT_DEVTYP_DEVICEINTERFACE, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name),
                                 sizeof(DEV_BROADCAST_DEVICEINTERFACE_A), node);
    // The class GUID lies before the name, at the same offset in both forms, so the W structure
    // serves for an A record too.
    record.as<DEV_BROADCAST_DEVICEINTERFACE_W>()->dbcc_classguid = interfaceClass;
    return record;
}

Record portRecord(bool wide, const std::u16string& port)
{
    return wide ? namedRecord<char16_t>(DBT_DEVTYP_PORT, offsetof(DEV_BROADCAST_PORT_W, dbcp_name),
                                        sizeof(DEV_BROADCAST_PORT_W), port)
                : namedRecord<char>(DBT_DEVTYP_PORT, offsetof(DEV_BROADCAST_PORT_A, dbcp_name),
                                    sizeof(DEV_BROADCAST_PORT_A), port);
}

// A volume's record: the bit of its drive letter ("E:"), or no bit without one.
Record volumeRecord(const std::u16string& drive)
{
    Record record(sizeof(DEV_BROADCAST_VOLUME));
    auto* volume = record.as<DEV_BROADCAST_VOLUME>();
    volume->dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
    volume->dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Clearing bit 0x20 makes a lower-case letter upper case: "e:" gives 'E', which is 4 past 'A',
    // so the mask below is 1 << 4 = 0x10.
    const char16_t letter = drive.size() >= 2 && drive[1] == u':' ? char16_t(drive[0] & ~0x20) : u'\0';
    volume->dbcv_unitmask = letter >= u'A' && letter <= u'Z' ? 1u << (letter - u'A') : 0;
    return record;
}

// Posts WM_DEVICECHANGE with the record to the window's thread; the record lives until the
// window procedure has returned.
void post(HWND window, WPARAM event, Record record)
{
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!thread) {
        return;
    }
    // The task shares ownership of the record, because this function returns before the task runs.
    auto owned = std::make_shared<Record>(std::move(record));
    postTask(thread, [window, event, owned] {
        // The window may have been destroyed between posting and running.
        if (IsWindow(window)) {
            SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(owned->bytes()));
        }
    });
}

class Delivery final : public devices::DeviceListener {
public:
    void deviceChanged(const devices::DeviceEvent& event) override
    {
        std::vector<Ref<Registration>> targets;
        {
            platform::LockGuard guard(uiLock());
            // Copied so that the lock is not held while nodes are examined and messages posted;
            // the references keep the entries usable if one is unregistered meanwhile.
            targets = registrations().live;
        }
        if (event.kind == devices::DeviceKind::volume) {
            // A mounted volume: broadcast, with its drive letter's bit when it has one.
            for (HWND window : windowChildren(nullptr)) {
                post(window,
                     event.change == devices::DeviceChange::arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                     volumeRecord(event.portName));
            }
            return;
        }
        if (event.change == devices::DeviceChange::custom) {
            // To the registrations of handles open on the node (every one without a node).
            std::optional<FileId> node = event.node.empty() ? std::nullopt : fileIdOf(event.node);
            // Stops here when the node cannot be examined. Two empty optionals compare equal, so
            // going on would match the registrations whose handle had no file identity.
            if (!event.node.empty() && !node) {
                return;
            }
            for (const auto& r : targets) {
                if (r->handleFilter && (event.node.empty() || r->file == node)) {
                    Record record(offsetof(DEV_BROADCAST_HANDLE, dbch_data));
                    auto* h = record.as<DEV_BROADCAST_HANDLE>();
                    h->dbch_size = static_cast<DWORD>(record.length());
                    h->dbch_devicetype = DBT_DEVTYP_HANDLE;
                    h->dbch_handle = r->handle;
                    h->dbch_hdevnotify = r.get();
                    h->dbch_eventguid = event.customEvent;
                    // -1 says that no name text follows in the record.
                    h->dbch_nameoffset = -1;
                    post(r->window, DBT_CUSTOMEVENT, std::move(record));
                }
            }
            return;
        }
        WPARAM code = event.change == devices::DeviceChange::arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        for (const auto& r : targets) {
            // Handle registrations get no arrivals or removals here, only custom events.
            if (!r->handleFilter && (r->allClasses || r->interfaceClass == event.interfaceClass)) {
                // The window decides between the A and W record, not the function it registered
                // with.
                post(r->window, code, interfaceRecord(isWindowWide(r->window), event.interfaceClass, event.node));
            }
        }
        if (event.portName.empty()) {
            return;
        }
        // Top-level windows hear of ports and drives without registering. When "COM3" arrives,
        // matching registrations get the interface record first, then each top-level window gets a
        // port record.
        for (HWND window : windowChildren(nullptr)) {
            if (event.kind == devices::DeviceKind::serialPort) {
                post(window, code, portRecord(isWindowWide(window), event.portName));
            } else if (event.portName.size() >= 2 && event.portName[1] == u':') {
                char16_t drive = event.portName[0] & ~0x20;
                // A name such as "1:" is dropped here, whereas the volume branch above sends its
                // record with an empty mask.
                if (drive >= u'A' && drive <= u'Z') {
                    post(window, code, volumeRecord(event.portName));
                }
            }
        }
    }
};

HDEVNOTIFY registerNotification(LPVOID recipient, LPVOID filter, DWORD flags)
{
    ensureModel();
    {
        platform::LockGuard guard(uiLock());
        // Taking the error also clears it, so just one call fails. This comes before the arguments
        // are checked, so a call with a bad window uses it up as well.
        if (DWORD error = std::exchange(registrations().failNext, ERROR_SUCCESS); error != ERROR_SUCCESS) {
            SetLastError(error);
            return nullptr;
        }
    }
    if (flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HWND window = static_cast<HWND>(recipient);
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    // The stated size must cover the header before the device type in it is read; each case then
    // asks for the size of its own structure.
    if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto registration = make<Registration>();
    registration->window = window;
    switch (header->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE:
        // Measured against the A structure, the smaller of the two, so filters of both forms pass.
        // The name in the filter is not read.
        if (header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        registration->interfaceClass = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid;
        registration->allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
        break;
    case DBT_DEVTYP_HANDLE:
        if (header->dbch_size < sizeof(DEV_BROADCAST_HANDLE)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        registration->handleFilter = true;
        registration->handle = static_cast<const DEV_BROADCAST_HANDLE*>(filter)->dbch_handle;
        // Resolved now and kept, so matching does not depend on the handle staying open. Without
        // an identity, only custom events that name no node reach this registration.
        registration->file = fileIdOf(registration->handle);
        break;
    default: SetLastError(ERROR_INVALID_DATA); return nullptr;
    }
    {
        platform::LockGuard guard(uiLock());
        registrations().live.push_back(registration);
    }
    devices::holdDeviceWatches(); // released with the registration
    return newHandle(registration);
}

} // namespace

void startDeviceDelivery()
{
    static Delivery* delivery = new Delivery; // listens for the whole process
    devices::subscribe(delivery);
}

// Entries are counted as they leave the list, and one watch is released for each after the lock is
// dropped. Handles already given out stay open; unregistering one later finds nothing listed and
// only closes it.
void forgetDeviceRegistrations(HWND window)
{
    size_t forgotten = 0;
    {
        platform::LockGuard guard(uiLock());
        forgotten =
            std::erase_if(registrations().live, [&](const Ref<Registration>& r) { return r->window == window; });
    }
    for (; forgotten > 0; --forgotten) {
        devices::releaseDeviceWatches();
    }
}

// A later call replaces a pending error, and ERROR_SUCCESS cancels it.
void failNextDeviceRegistration(DWORD error)
{
    platform::LockGuard guard(uiLock());
    registrations().failNext = error;
}

} // namespace platform::ui

// The A and W forms do the same work, since the text form is chosen at delivery.
HDEVNOTIFY RegisterDeviceNotificationA(LPVOID recipient, LPVOID filter, DWORD flags)
{
    using namespace platform::ui;
    return registerNotification(recipient, filter, flags);
}

HDEVNOTIFY RegisterDeviceNotificationW(LPVOID recipient, LPVOID filter, DWORD flags)
{
    using namespace platform::ui;
    return registerNotification(recipient, filter, flags);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<Registration> registration = fromHandle<Registration>(static_cast<HANDLE>(handle));
    if (!registration) {
        return FALSE;
    }
    size_t forgotten = 0;
    {
        platform::LockGuard guard(uiLock());
        forgotten = std::erase_if(registrations().live,
                                  [&](const Ref<Registration>& r) { return r.get() == registration.get(); });
    }
    // Releasing again would give back a watch that forgetDeviceRegistrations had already released.
    if (forgotten > 0) { // not when its window went first
        devices::releaseDeviceWatches();
    }
    return CloseHandle(static_cast<HANDLE>(handle)); // unregistering closes the handle given
}
