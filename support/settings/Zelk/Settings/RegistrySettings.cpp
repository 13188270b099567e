/*
 * Reads and writes the settings as typed registry values. A public method hands a body to
 * transaction, which takes the lock, runs the body and commits; the body opens a Key, reads raw
 * bytes and lets the codec helpers turn them into numbers or texts. A missing key or value comes
 * back as nothing and becomes a default in the calling method, while a wrong type or size throws.
 * List changes read the whole list, alter it in memory and write it back inside one transaction,
 * so the reading and writing must stay in the same body.
 */
#include "Zelk/Settings/RegistrySettings.h"

#include "Lang/Throw.h"
#include "System/FileSystem.h"
#include "Win32/Exception.h"

#include "win32/Unique.h"
#include "win32/registry/Registry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zelk::Settings {

namespace {

using Bytes = std::vector<BYTE>;

constexpr const char16_t* portNamesValue = u"PortNames";
constexpr const char16_t* disabledPortsValue = u"DisabledPorts";
constexpr const char16_t* portLabelsValue = u"PortLabels";
constexpr const char16_t* tcpIpServerKey = u"TcpIpServer";
constexpr const char16_t* toolsKey = u"Tools";

// Registry functions return their error code rather than setting the thread's last error, so the
// code is passed along as a value. LSTATUS is signed and the exception takes a DWORD, hence the
// cast.
[[noreturn]] void fail(LSTATUS code)
{
    LANG_THROW(Win32::Exception(static_cast<DWORD>(code)));
}

void check(LSTATUS code)
{
    if (code != ERROR_SUCCESS) {
        fail(code);
    }
}

// An open registry key, or none (a key that does not exist, read as holding no values).
class Key {
public:
    // The settings key for reading: none when it does not exist.
    static Key forReading() { return Key(HKEY_LOCAL_MACHINE, RegistrySettings::keyPath, false); }
    // The settings key for writing, created when missing.
    static Key forWriting() { return Key(HKEY_LOCAL_MACHINE, RegistrySettings::keyPath, true); }

    // Declaring the move constructor also rules out copying, so an open handle keeps a single
    // owner as Keys are returned from functions.
    Key(Key&& other) noexcept = default;
    Key& operator=(Key&&) = delete;

    // A subkey, opened as this key was.
    Key sub(const char16_t* name) const { return handle ? Key(handle.get(), name, writable) : Key(); }

    // The value's data when it is there; a value of another type fails with ERROR_INVALID_DATA.
    std::optional<Bytes> read(const char16_t* name, DWORD expectedType) const
    {
        // A key that does not exist reads like a missing value, which lets callers chain
        // forReading, sub and read without testing in between.
        if (!handle) {
            return std::nullopt;
        }
        DWORD type = REG_NONE;
        DWORD size = 0;
        // With a null data pointer this asks just for the size and type; the data follows in a
        // second call.
        LSTATUS status = RegQueryValueExW(handle.get(), name, nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        check(status);
        // At least one byte, because an empty vector may give a null pointer, which would turn the
        // second call into another size query. A zero-length value is cut back to no bytes by the
        // resize below.
        Bytes data(std::max<DWORD>(size, 1));
        check(RegQueryValueExW(handle.get(), name, nullptr, &type, data.data(), &size));
        data.resize(size);
        // Checked after the second call, so the type belongs to the data actually read.
        if (type != expectedType) {
            fail(ERROR_INVALID_DATA);
        }
        return data;
    }

    // Needs a key from forWriting, or a subkey of one: unlike read, it does not test for an absent
    // handle. An existing value of that name is replaced, type included.
    void write(const char16_t* name, DWORD type, const Bytes& data) const
    {
        check(RegSetValueExW(handle.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())));
    }

private:
    Key() = default;
    Key(HKEY parent, const char16_t* path, bool create) : writable(create)
    {
        HKEY opened = nullptr;
        if (create) {
            // Opens the key if it exists and creates it otherwise, missing parents included. Read
            // access is asked for too, since list changes read through the same key before
            // writing.
            check(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                  &opened, nullptr));
            handle.reset(opened);
            return;
        }
        const LSTATUS status = RegOpenKeyExW(parent, path, 0, KEY_READ, &opened);
        // Absence leaves the handle empty and is no error; other failures, such as denied access,
        // throw.
        if (status == ERROR_FILE_NOT_FOUND) {
            return;
        }
        check(status);
        handle.reset(opened);
    }

    platform::UniqueRegKey handle;
    // Passed on by sub: below a key opened for writing a missing subkey is created, below one
    // opened for reading it is reported as absent.
    bool writable = false;
};

// ---- Value forms ------------------------------------------------------------------------

template<class Int>
Bytes littleEndian(Int value)
{
    // Lowest byte first, whatever the machine's own order: the 32-bit value 258 (0x0102) becomes
    // 02 01 00 00.
    Bytes data(sizeof(Int));
    for (size_t i = 0; i < sizeof(Int); ++i) {
        data[i] = static_cast<BYTE>(value >> (8 * i));
    }
    return data;
}

template<class Int>
Int fromLittleEndian(const Bytes& data)
{
    // The registry does not tie a number type to a data length, so a REG_DWORD that is not 4 bytes
    // long, or a REG_QWORD that is not 8, is refused here.
    if (data.size() != sizeof(Int)) {
        fail(ERROR_INVALID_DATA);
    }
    Int value = 0;
    for (size_t i = 0; i < sizeof(Int); ++i) {
        value |= static_cast<Int>(data[i]) << (8 * i);
    }
    return value;
}

// Texts one after the other, each as its byte count (32 bits, little endian) and its bytes.
Bytes encodeTexts(const std::vector<Lang::String>& texts)
{
    // "com1" becomes 04 00 00 00 63 6F 6D 31, and an empty text just four zero bytes. No texts
    // give no bytes, which decodeTexts reads back as an empty list.
    Bytes data;
    for (const Lang::String& text : texts) {
        const Bytes count = littleEndian(static_cast<uint32_t>(text.size()));
        data.insert(data.end(), count.begin(), count.end());
        data.insert(data.end(), text.begin(), text.end());
    }
    return data;
}

std::vector<Lang::String> decodeTexts(const Bytes& data)
{
    std::vector<Lang::String> texts;
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 4) {
            fail(ERROR_INVALID_DATA);
        }
        const uint32_t count = fromLittleEndian<uint32_t>(Bytes(data.begin() + at, data.begin() + at + 4));
        at += 4;
        // Compares the count with the bytes left instead of adding it to the position, so a huge
        // count cannot wrap around and pass.
        if (data.size() - at < count) {
            fail(ERROR_INVALID_DATA);
        }
        texts.emplace_back(reinterpret_cast<const char*>(data.data() + at), count);
        at += count;
    }
    return texts;
}

bool contains(const std::vector<Lang::String>& names, const Lang::String& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A name list: each name once, where it first appears.
std::vector<Lang::String> readNames(const Key& key, const char16_t* list)
{
    std::vector<Lang::String> names;
    if (const auto data = key.read(list, REG_BINARY)) {
        for (Lang::String& name : decodeTexts(*data)) {
            // Drops repeats found in stored data, so addName and deleteName can treat a name as
            // present once or not at all.
            if (!contains(names, name)) {
                names.push_back(std::move(name));
            }
        }
    }
    return names;
}

// The label pairs: name, label, name, label, ...
std::vector<Lang::String> readLabels(const Key& key)
{
    std::vector<Lang::String> pairs;
    if (const auto data = key.read(portLabelsValue, REG_BINARY)) {
        pairs = decodeTexts(*data);
        // An even count is what allows the loops over the pairs to read element i + 1 without a
        // bounds check.
        if (pairs.size() % 2 != 0) {
            fail(ERROR_INVALID_DATA);
        }
    }
    return pairs;
}

// A value that was never written counts as 0; one with another type or length throws.
uint64_t readNumber(const Key& key, const char16_t* name)
{
    const auto data = key.read(name, REG_QWORD);
    return data ? fromLittleEndian<uint64_t>(*data) : 0;
}

// The port names followed by every disabled name not among them.
NameList configuredPorts(const Key& key)
{
    // With ports A, B and disabled names B, C the result is A, B, C. Both lists come without
    // repeats, so comparing against the ports alone is enough.
    const std::vector<Lang::String> ports = readNames(key, portNamesValue);
    NameList names(ports.begin(), ports.end());
    for (const Lang::String& name : readNames(key, disabledPortsValue)) {
        if (!contains(ports, name)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

// The deduced return type means this definition has to stand above its uses. Bodies must not call
// a method that starts a transaction itself, as the lock is already held; they use the free
// helpers instead.
template<class Body>
auto RegistrySettings::transaction(Body&& body)
{
    // Declared before the transaction, so it is released last and the transaction ends while the
    // lock is still held.
    platform::LockGuard<platform::Lock> guard(lock);
    platform::registry::Transaction change;
    check(change.status());
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        check(change.commit());
    } else {
        // The result is held back until the commit has succeeded; a caller never gets an answer
        // from a failed transaction. If the body throws, the commit is skipped.
        auto result = body();
        check(change.commit());
        return result;
    }
}

void RegistrySettings::initializeSettings()
{
    // Opening the key is the whole test: a missing key passes and is not created, while a key that
    // cannot be opened throws.
    transaction([] { Key::forReading(); });
}

// ---- Switches --------------------------------------------------------------------------

bool RegistrySettings::readSwitch(const char16_t* name)
{
    return transaction([&] {
        const auto data = Key::forReading().read(name, REG_DWORD);
        // No stored value means on. Any nonzero number also counts as on, though writeSwitch
        // stores just 0 or 1.
        return !data || fromLittleEndian<uint32_t>(*data) != 0;
    });
}

void RegistrySettings::writeSwitch(const char16_t* name, bool on)
{
    transaction([&] { Key::forWriting().write(name, REG_DWORD, littleEndian<uint32_t>(on ? 1 : 0)); });
}

bool RegistrySettings::getAutoPortAdd()
{
    return readSwitch(autoPortAddValue);
}

bool RegistrySettings::getAutoServerShutdown()
{
    return readSwitch(autoServerShutdownValue);
}

void RegistrySettings::setAutoPortAdd(bool on)
{
    writeSwitch(autoPortAddValue, on);
}

void RegistrySettings::setAutoServerShutdown(bool on)
{
    writeSwitch(autoServerShutdownValue, on);
}

// ---- Tool paths ------------------------------------------------------------------------

std::optional<System::Path> RegistrySettings::readTool(const char16_t* name)
{
    const std::optional<Bytes> data = transaction([&] { return Key::forReading().sub(toolsKey).read(name, REG_SZ); });
    if (!data) {
        return std::nullopt;
    }
    // Works in whole UTF-16 units, so an odd last byte is dropped. REG_SZ data may come with or
    // without its terminator, so the text ends at the first NUL or else at the end of the data: 10
    // bytes holding four characters and a NUL give 5 units, cut to 4.
    std::u16string text(data->size() / 2, u'\0');
    std::memcpy(text.data(), data->data(), text.size() * 2);
    text.resize(std::min(text.size(), text.find(u'\0')));
    return System::Path(text);
}

System::Path RegistrySettings::defaultConfigurationPath() const
{
    const System::FileSystem& files = System::FileSystem::instance();
    const System::Path program =
        (programFolder ? *programFolder : files.getModulePath()) + System::Path(configurationProgram);
    // The file is looked up on each call, so the answer follows the program being added or removed
    // while this process runs.
    return files.isFile(program) ? program : System::Path();
}

System::Path RegistrySettings::getOstrelPath()
{
    return readTool(u"Ostrel").value_or(System::Path());
}

System::Path RegistrySettings::getZelkConfigurationPath()
{
    const std::optional<System::Path> stored = readTool(u"ZELK Configuration");
    // A stored value wins even if its text is empty or its file is gone; the default is for a
    // value that is absent. It is looked up after readTool's transaction has ended, outside the
    // lock.
    return stored ? *stored : defaultConfigurationPath();
}

System::Path RegistrySettings::getKessoryPath()
{
    return readTool(u"Kessory").value_or(System::Path());
}

System::Path RegistrySettings::getAlmirePath()
{
    return readTool(u"Almire").value_or(System::Path());
}

System::Path RegistrySettings::getTamselPath()
{
    return readTool(u"Tamsel").value_or(System::Path());
}

System::Path RegistrySettings::getYorritPath()
{
    return readTool(u"Yorrit").value_or(System::Path());
}

// ---- Ports -----------------------------------------------------------------------------

void RegistrySettings::getConfiguredPortList(NameList& names)
{
    // Assigned after the transaction returns, so a failure leaves the caller's list as it was.
    names = transaction([] { return configuredPorts(Key::forReading()); });
}

bool RegistrySettings::isPresentInDisabledPorts(const Lang::String& name, const Rc::Pointer<App::Property>&)
{
    return transaction([&] { return contains(readNames(Key::forReading(), disabledPortsValue), name); });
}

Lang::String RegistrySettings::getPortlabelByPortName(const Lang::String& name)
{
    return transaction([&] {
        const std::vector<Lang::String> pairs = readLabels(Key::forReading());
        for (size_t i = 0; i < pairs.size(); i += 2) {
            if (pairs[i] == name) {
                return pairs[i + 1];
            }
        }
        return Lang::String();
    });
}

void RegistrySettings::savePortlabelByPortName(const Lang::String& name, const Lang::String& label)
{
    transaction([&] {
        const Key key = Key::forWriting();
        const std::vector<Lang::String> pairs = readLabels(key);
        std::vector<Lang::String> kept;
        // Keeps the pair at its old position and merges repeats: with a=1, b=2, a=3, saving 9 for
        // a gives a=9, b=2, and saving an empty label leaves b=2. A name not found is appended
        // after the loop.
        bool placed = false;
        for (size_t i = 0; i < pairs.size(); i += 2) {
            if (pairs[i] != name) {
                kept.push_back(pairs[i]);
                kept.push_back(pairs[i + 1]);
            } else if (!label.empty() && !placed) {
                kept.push_back(name);
                kept.push_back(label);
                placed = true;
            }
        }
        if (!label.empty() && !placed) {
            kept.push_back(name);
            kept.push_back(label);
        }
        key.write(portLabelsValue, REG_BINARY, encodeTexts(kept));
    });
}

void RegistrySettings::addName(const char16_t* list, const Lang::String& name)
{
    transaction([&] {
        const Key key = Key::forWriting();
        std::vector<Lang::String> names = readNames(key, list);
        if (!contains(names, name)) {
            names.push_back(name);
            // Written just when the list grew; adding a known name changes no value, though
            // opening for writing may already have created the key.
            key.write(list, REG_BINARY, encodeTexts(names));
        }
    });
}

void RegistrySettings::deleteName(const char16_t* list, const Lang::String& name)
{
    transaction([&] {
        // Opened for reading first, so that deleting an unknown name neither creates the key nor
        // needs write access.
        const Key reading = Key::forReading();
        std::vector<Lang::String> names = readNames(reading, list);
        if (!contains(names, name)) {
            return;
        }
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
        Key::forWriting().write(list, REG_BINARY, encodeTexts(names));
    });
}

void RegistrySettings::addToPortNames(const Lang::String& name)
{
    addName(portNamesValue, name);
}

void RegistrySettings::addToDisabledPorts(const Lang::String& name)
{
    addName(disabledPortsValue, name);
}

void RegistrySettings::deleteFromPortNames(const Lang::String& name)
{
    deleteName(portNamesValue, name);
}

void RegistrySettings::deleteFromDisabledPorts(const Lang::String& name)
{
    deleteName(disabledPortsValue, name);
}

void RegistrySettings::getPortNames(int32_t type, NameList& names)
{
    switch (type) {
    // Called outside any transaction here, because getConfiguredPortList starts its own.
    case 0: getConfiguredPortList(names); return;
    case 1:
        names = transaction([] {
            const std::vector<Lang::String> disabled = readNames(Key::forReading(), disabledPortsValue);
            return NameList(disabled.begin(), disabled.end());
        });
        return;
    default: names.clear(); return;
    }
}

// ---- TCP diagnostic server -------------------------------------------------------------

void RegistrySettings::setTcpIpServerParameters(bool enabled, uint64_t port, uint64_t address, uint64_t mode)
{
    transaction([&] {
        // The four values are written in one transaction, so a reader does not see a new port with
        // an old address.
        const Key key = Key::forWriting().sub(tcpIpServerKey);
        key.write(u"Enabled", REG_DWORD, littleEndian<uint32_t>(enabled ? 1 : 0));
        key.write(u"Port", REG_QWORD, littleEndian(port));
        key.write(u"Address", REG_QWORD, littleEndian(address));
        key.write(u"NamingMode", REG_QWORD, littleEndian(mode));
    });
}

void RegistrySettings::getTcpIpServerParameters(bool& enabled, uint64_t& port, uint64_t& address, uint64_t& mode)
{
    struct Parameters {
        bool enabled;
        uint64_t port, address, mode;
    };
    const Parameters read = transaction([] {
        const Key key = Key::forReading().sub(tcpIpServerKey);
        const auto on = key.read(u"Enabled", REG_DWORD);
        // A missing Enabled value means off, the opposite of the default in readSwitch.
        return Parameters{on && fromLittleEndian<uint32_t>(*on) != 0, readNumber(key, u"Port"),
                          readNumber(key, u"Address"), readNumber(key, u"NamingMode")};
    });
    enabled = read.enabled;
    port = read.port;
    address = read.address;
    mode = read.mode;
}

} // namespace Zelk::Settings
