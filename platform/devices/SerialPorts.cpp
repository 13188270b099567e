#include "devices/SerialPorts.h"

#include "devices/SerialPortNames.h"
#include "devices/TextFiles.h"

#include "win32/process/Root.h"
#include "win32/text/NameCase.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::devices {
namespace {

// The most of a .device file that is read; the lines it holds are short.
constexpr size_t deviceFileLimit = 64 * 1024;

bool flagValue(std::string_view value)
{
    return value == "1" || platform::sameAsciiName(value, "true") || platform::sameAsciiName(value, "yes");
}

// Applies the `description=` and `fast=` lines of a .device file; other lines are ignored.
void readDeviceFile(const std::string& path, SerialPort& port)
{
    std::optional<std::string> text = readSmallText(path, deviceFileLimit);
    if (!text) {
        return;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = trimmedText(line.substr(0, equals));
        std::string_view value = trimmedText(line.substr(equals + 1));
        if (key == "description") {
            port.description = fromUtf8(value);
        } else if (key == "fast") {
            port.fast = flagValue(value);
            port.usb = port.fast;
        }
    }
}

// A COMn link: the tty it leads to, resolved, and when the link was made.
struct LinkedTty {
    std::string path;
    timespec linkedAt{};
};

bool madeBefore(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Nothing when the entry is no symbolic link, or the link is dangling or leads to something
// other than a character device.
std::optional<LinkedTty> linkedTty(const std::string& linkPath)
{
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return std::nullopt;
    }
    const timespec linkedAt = st.st_mtim;
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> resolved(::realpath(linkPath.c_str(), nullptr));
    if (!resolved || ::stat(resolved.get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    return LinkedTty{std::string(resolved.get()), linkedAt};
}

} // namespace

void sortByComNumber(std::vector<SerialPort>& ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) {
        return comNumber(a.comName).value_or(0) < comNumber(b.comName).value_or(0);
    });
}

std::optional<int32_t> comNumber(std::u16string_view name)
{
    if (name.size() < 4 || name.size() > 13 || !platform::sameAsciiName(name.substr(0, 3), u"COM")) {
        return std::nullopt;
    }
    std::u16string_view digits = name.substr(3);
    if (digits[0] == u'0') {
        return std::nullopt;
    }
    int64_t number = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        number = number * 10 + (c - u'0');
        if (number > INT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<int32_t>(number);
}

std::string serialDirectory()
{
    return platform::stateRoot() + "/dev/serial";
}

std::vector<SerialPort> serialPortsFromDirectory(const std::string& folder)
{
    std::vector<SerialPort> ports;
    std::vector<timespec> linkedAt; // of each port
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) {
        return ports;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        std::u16string comName = fromUtf8(name);
        if (name.rfind("COM", 0) != 0 || !comNumber(comName)) { // in capitals, so each number has one name
            continue;
        }
        std::string linkPath = folder + "/" + name;
        std::optional<LinkedTty> tty = linkedTty(linkPath);
        if (!tty) {
            continue;
        }
        // A tty is one port: of two links to it, the older one is left by a process that ended
        // and whose tty went to another (a pseudo-terminal's number is given again).
        const auto same =
            std::find_if(ports.begin(), ports.end(), [&](const SerialPort& p) { return p.devicePath == tty->path; });
        // Made at one tick: the lower number.
        if (same != ports.end() && !madeBefore(linkedAt[size_t(same - ports.begin())], tty->linkedAt) &&
            (madeBefore(tty->linkedAt, linkedAt[size_t(same - ports.begin())]) ||
             comNumber(same->comName) < comNumber(comName))) {
            continue;
        }
        SerialPort port;
        port.comName = std::move(comName);
        port.devicePath = std::move(tty->path);
        readDeviceFile(linkPath + ".device", port);
        if (same != ports.end()) {
            linkedAt[size_t(same - ports.begin())] = tty->linkedAt;
            *same = std::move(port);
        } else {
            ports.push_back(std::move(port));
            linkedAt.push_back(tty->linkedAt);
        }
    }
    sortByComNumber(ports);
    return ports;
}

bool serialDirectoryServes()
{
    struct stat st {};
    return ::stat(serialDirectory().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<SerialPort> serialPorts()
{
    try {
        if (serialDirectoryServes()) {
            return serialPortsFromDirectory(serialDirectory());
        }
        return serialPortsFromUdev();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<SerialPort> findSerialPort(std::u16string_view comName)
{
    std::optional<int32_t> number = comNumber(comName);
    if (!number) {
        return std::nullopt;
    }
    for (SerialPort& port : serialPorts()) {
        if (comNumber(port.comName) == number) {
            return std::move(port);
        }
    }
    return std::nullopt;
}

} // namespace platform::devices
