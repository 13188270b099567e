#include "devices/SerialPortNames.h"

#include "win32/Unique.h"
#include "win32/files/FileSystem.h"
#include "win32/process/Root.h"
#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::devices {
namespace {

// How long an enumeration waits for another process's hold of the store.
constexpr auto storeLockLimit = std::chrono::seconds(10);
// The largest store read; thousands of devices fit.
constexpr size_t storeLimit = 4 * 1024 * 1024;

std::string property(const UdevTtyRecord& record, const char* name)
{
    auto it = record.properties.find(name);
    return it == record.properties.end() ? std::string() : it->second;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = platform::asciiLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// udev's encoding of a string property: "\xNN" stands for a byte; the bytes are UTF-8.
std::string decodeUdev(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
            hexDigit(text[i + 3]) >= 0) {
            bytes.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
            i += 3;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

std::string trimmed(std::string_view text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// A USB string: udev's encoded property (when it is not only the id, udev's stand-in for a
// device without the string), else the sysfs attribute, else the hardware database's name.
std::string usbString(const UdevTtyRecord& record, const char* encoded, const char* id, const std::string& attribute,
                      const char* database)
{
    std::string value = trimmed(decodeUdev(property(record, encoded)));
    if (!value.empty() && value != property(record, id)) {
        return value;
    }
    value = trimmed(attribute);
    if (!value.empty()) {
        return value;
    }
    return trimmed(property(record, database));
}

bool startsWith(std::string_view text, std::string_view head)
{
    return text.size() >= head.size() && platform::sameAsciiName(text.substr(0, head.size()), head);
}

std::string description(const UdevTtyRecord& record)
{
    std::string vendor =
        usbString(record, "ID_VENDOR_ENC", "ID_VENDOR_ID", record.manufacturer, "ID_VENDOR_FROM_DATABASE");
    std::string model = usbString(record, "ID_MODEL_ENC", "ID_MODEL_ID", record.product, "ID_MODEL_FROM_DATABASE");
    std::string interface = trimmed(record.interfaceName);
    // The interface's string names the function of one port of a composite device; it stands
    // for the product's.
    const std::string& name = interface.empty() ? model : interface;
    std::string text = startsWith(name, vendor) ? std::string() : vendor;
    if (!name.empty()) {
        text += text.empty() ? name : " " + name;
    }
    return text.empty() ? record.sysname : text;
}

// Where on its device the tty is: the USB interface, and the port within it.
std::string placeOnDevice(const UdevTtyRecord& record)
{
    return record.portNumber.empty() ? record.interfaceNumber : record.interfaceNumber + "." + record.portNumber;
}

std::string pathIdentity(const UdevTtyRecord& record)
{
    const std::string& path = record.onUsb ? record.usbDevpath : record.parentDevpath;
    return "path:" + path + ":" + placeOnDevice(record);
}

std::string identity(const UdevTtyRecord& record)
{
    if (record.onUsb && !record.serial.empty()) {
        return "usb:" + record.idVendor + ":" + record.idProduct + ":" + record.serial + ":" + placeOnDevice(record);
    }
    return pathIdentity(record);
}

// An identity as one line of the store: backslash, tab, CR and LF escaped as "\xNN".
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '\t' || c == '\r' || c == '\n') {
            const char* digits = "0123456789abcdef";
            out += "\\x";
            out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The store of assignments, read and replaced under the lock of its folder.
class NameStore {
public:
    NameStore()
    {
        folder = platform::stateDir("devices");
        lockFd.reset(::open((folder + "/com-names.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        locked = lockFd && takeLock();
        if (locked) {
            read();
        }
    }
    NameStore(const NameStore&) = delete;
    NameStore& operator=(const NameStore&) = delete;

    // The number of an identity: its recorded one, else the first never given (0 when unlocked).
    int32_t numberOf(const std::string& key, bool& added)
    {
        added = false;
        if (!locked) {
            return 0;
        }
        if (auto it = byIdentity.find(key); it != byIdentity.end()) {
            return it->second;
        }
        int32_t number = 1;
        while (used.count(number)) {
            ++number;
        }
        byIdentity[key] = number;
        used.insert(number);
        lines += "COM" + std::to_string(number) + "\t" + key + "\n";
        added = unsaved = true;
        return number;
    }

    // Writes the new assignments; false when the store could not be replaced (they do not stand).
    bool save()
    {
        if (!unsaved) {
            return true;
        }
        // Replaced whole: a crash leaves the old assignments or the new ones, never a part.
        platform::FileReplacement replacement;
        return replacement.beginNative(folder + "/com-names", 0600) == ERROR_SUCCESS &&
               replacement.write(lines) == ERROR_SUCCESS && replacement.commit() == ERROR_SUCCESS;
    }

private:
    bool takeLock()
    {
        auto until = std::chrono::steady_clock::now() + storeLockLimit;
        while (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Lines that do not parse, and later lines repeating a number or an identity, are dropped.
    void read()
    {
        const platform::UniqueFd fd(::open((folder + "/com-names").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return;
        }
        std::string text;
        char buffer[8192];
        ssize_t n;
        while (text.size() < storeLimit &&
               ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
            text.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            if (end == std::string_view::npos) {
                break; // a line cut short is no line
            }
            std::string_view line = rest.substr(0, end);
            rest = rest.substr(end + 1);
            size_t tab = line.find('\t');
            if (tab == std::string_view::npos) {
                continue;
            }
            std::optional<int32_t> number = comNumber(platform::fromUtf8(line.substr(0, tab)));
            std::string key(line.substr(tab + 1));
            if (!number || used.count(*number) || byIdentity.count(key)) {
                continue;
            }
            used.insert(*number);
            byIdentity[key] = *number;
            lines += std::string(line) + "\n";
        }
    }

    std::string folder;
    platform::UniqueFd lockFd; // held locked while the store lives
    bool locked = false;
    std::map<std::string, int32_t> byIdentity;
    std::set<int32_t> used;
    std::string lines;    // the store's text as it will be written
    bool unsaved = false; // identities were added
};

} // namespace

std::optional<UdevTty> translateUdevTty(const UdevTtyRecord& record)
{
    if (!record.hasParent || record.devnode.empty() || record.uartType == "0") {
        return std::nullopt;
    }
    UdevTty tty;
    tty.identity = escaped(identity(record));
    tty.pathIdentity = escaped(pathIdentity(record));
    tty.port.devicePath = record.devnode;
    tty.port.description = platform::fromUtf8(description(record));
    tty.port.usb = record.onUsb || property(record, "ID_BUS") == "usb" || startsWith(record.sysname, "ttyUSB") ||
                   startsWith(record.sysname, "ttyACM");
    tty.port.fast = tty.port.usb;
    return tty;
}

std::vector<int32_t> comNumbersFor(const std::vector<std::string>& identities)
{
    std::vector<int32_t> numbers;
    if (identities.empty()) {
        return numbers;
    }
    std::optional<NameStore> store;
    try {
        store.emplace();
    } catch (const std::exception&) { // no state root, or no memory
        return std::vector<int32_t>(identities.size(), 0);
    }
    std::vector<size_t> fresh; // the identities given a number now
    for (const std::string& key : identities) {
        bool added = false;
        numbers.push_back(store->numberOf(key, added));
        if (added) {
            fresh.push_back(numbers.size() - 1);
        }
    }
    if (!store->save()) {
        for (size_t i : fresh) {
            numbers[i] = 0;
        }
    }
    return numbers;
}

std::vector<SerialPort> serialPortsFromRecords(const std::vector<UdevTtyRecord>& records)
{
    std::vector<UdevTty> ttys;
    for (const UdevTtyRecord& record : records) {
        if (std::optional<UdevTty> tty = translateUdevTty(record)) {
            ttys.push_back(std::move(*tty));
        }
    }
    // Two devices claiming one serial number (clones share them) must not share a name: a later
    // one is known by its physical path instead.
    std::vector<std::string> identities;
    std::set<std::string> seen;
    for (const UdevTty& tty : ttys) {
        identities.push_back(seen.insert(tty.identity).second ? tty.identity : tty.pathIdentity);
        seen.insert(identities.back());
    }
    std::vector<int32_t> numbers = comNumbersFor(identities);
    std::vector<SerialPort> ports;
    for (size_t i = 0; i < ttys.size(); ++i) {
        if (numbers[i] > 0) {
            ttys[i].port.comName = u"COM" + platform::fromUtf8(std::to_string(numbers[i]));
            ports.push_back(std::move(ttys[i].port));
        }
    }
    sortByComNumber(ports);
    return ports;
}

} // namespace platform::devices
