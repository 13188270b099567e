/*
 * Keeps a table of COM ports, each with an enabled flag and a label, beside the auto-shut and
 * TCP/IP settings, and stores them as a text file with one record a line. Loading takes each line
 * through the address extraction and the name/value parser to the reader for its record type.
 * Saving formats the whole text in memory, then writes it to a temporary file that replaces the
 * target. The shared members are used under m_lock, which is taken again in nested calls, so it
 * must admit its owning thread repeatedly. Port names are upper-cased before they serve as keys.
 */
#include "PortConfigMap.h"

#include "CrtText.h"

#include "Lang/Exception.h"
#include "System/Io/SafeSave.h"
#include "System/Path.h"
#include "Win32/Exception.h"

#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/FileApi.h"
#include "win32/sync/Handle.h"
#include "win32/text/Format.h"
#include "win32/text/SystemMessage.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

namespace {

std::string upperCase(std::string text)
{
    // Converts one byte to one byte, so the length is kept and com3 and COM3 give the same key.
    std::transform(text.begin(), text.end(), text.begin(), Crt::toUpper);
    return text;
}

// 1 to 8 hexadecimal digits of either case, as a 32-bit value.
std::optional<uint32_t> hexAddress(std::string_view text)
{
    // Eight digits fill the 32 bits exactly; a ninth would push the first one out in the shift
    // below.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        const char upper = Crt::toUpper(c);
        uint32_t digit = 0;
        if (Crt::isDigit(c)) {
            digit = static_cast<uint32_t>(c - '0');
        } else if (upper >= 'A' && upper <= 'F') {
            digit = static_cast<uint32_t>(upper - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Each digit takes four bits: 1F gives 1, then 1 * 16 + 15 = 31.
        value = value << 4 | digit;
    }
    return value;
}

// Lowers only the text, so lowerWord must already be in lower case.
bool startsWithAsciiLower(std::string_view text, std::string_view lowerWord)
{
    if (text.size() < lowerWord.size()) {
        return false;
    }
    for (size_t i = 0; i < lowerWord.size(); ++i) {
        if (Crt::toLower(text[i]) != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

// The writer gives tcpipaddr as hexadecimal digits, which the parser reads as a number, an
// identifier or, when letters follow digits, not at all. So before the line is parsed, the last
// tcpipaddr pair outside double quotes (its name in any case, blanks around the '=') that holds
// 1 to 8 hexadecimal digits is taken out: its value becomes an empty quoted text, which lexes
// wherever the digits did and which no reader takes, and the digits' value is answered.
std::optional<uint32_t> takeTcpIpAddress(std::string& line)
{
    constexpr std::string_view key = "tcpipaddr";
    bool quoted = false;
    size_t valueBegin = std::string::npos;
    size_t valueEnd = std::string::npos;
    for (size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '"') {
            quoted = !quoted;
            continue;
        }
        // The name counts only at the start of the line or after a blank or comma, so the tail of
        // a longer name such as xtcpipaddr does not match.
        if (quoted || (at > 0 && !Crt::isBlank(line[at - 1]) && line[at - 1] != ',') ||
            !startsWithAsciiLower(std::string_view(line).substr(at), key)) {
            continue;
        }
        size_t p = at + key.size();
        while (p < line.size() && Crt::isBlank(line[p])) {
            ++p;
        }
        // Also turns away longer names that merely begin with the key, such as tcpipaddress.
        if (p == line.size() || line[p] != '=') {
            continue;
        }
        ++p;
        while (p < line.size() && Crt::isBlank(line[p])) {
            ++p;
        }
        size_t end = p;
        while (end < line.size() && !Crt::isBlank(line[end]) && line[end] != ',') {
            ++end;
        }
        // Each later pair overwrites these positions, so the last one wins, as it does in the
        // parser's map.
        valueBegin = p;
        valueEnd = end;
        at = p - 1; // the value is scanned on, for its quotes
    }
    if (valueBegin == std::string::npos) {
        return std::nullopt;
    }
    // Only the last pair is tried. If its value is empty, too long or not hexadecimal, the line
    // stays as it was and nothing is answered.
    const std::optional<uint32_t> value = hexAddress(std::string_view(line).substr(valueBegin, valueEnd - valueBegin));
    if (value) {
        // For example, tcpipaddr=7F000001 becomes tcpipaddr="" and 0x7F000001 is answered; the
        // parser would have refused the F after the 7, and the whole record with it.
        line.replace(valueBegin, valueEnd - valueBegin, "\"\"");
    }
    return value;
}

// Calls `onLine` with every line of the open file, without its line end (LF, or CR LF), and
// with a last line that has none; lines longer than the limit are skipped whole. A read that
// fails ends the file there.
template<class OnLine>
void readLines(HANDLE file, OnLine onLine)
{
    std::vector<char> buffer(64 * 1024);
    // Lives across reads, so a line that straddles two buffers is joined before it is handed on.
    std::string line;
    bool tooLong = false;
    auto endLine = [&] {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Checked again once the CR is gone: a line kept at one byte over the limit passes only if
        // that byte was the CR.
        if (!tooLong && line.size() <= CPortConfigMap::maxLineBytes) {
            onLine(line);
        }
        line.clear();
        tooLong = false;
    };
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, hence the second condition.
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        std::string_view chunk(buffer.data(), got);
        while (!chunk.empty()) {
            const size_t lf = chunk.find('\n');
            const std::string_view part = chunk.substr(0, lf);
            // A CR may still stand before the LF: one byte more than the limit is kept.
            if (!tooLong && line.size() + part.size() <= CPortConfigMap::maxLineBytes + 1) {
                line.append(part);
            } else {
                // The flag makes the rest of the line, even from later reads, be discarded until
                // endLine resets it, so an endless line cannot grow the memory used.
                tooLong = true;
                line.clear();
            }
            if (lf == std::string_view::npos) {
                break;
            }
            endLine();
            chunk.remove_prefix(lf + 1);
        }
    }
    // A file that ends in a line feed leaves nothing here, so no extra empty line is reported.
    if (!line.empty() || tooLong) {
        endLine();
    }
}

// One value for the whole process, so it applies to the saves of every map. SIZE_MAX stands for no
// limit.
std::atomic<size_t> writeLimit{SIZE_MAX};

// Creates the file and writes the text to it, throwing Win32::Exception on failure.
void writeFile(const System::Path& path, std::string_view text, const char*& step)
{
    // Set before each operation, so that the caller can name the one that failed.
    step = "creating the temporary file";
    platform::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        throw Win32::Exception(GetLastError());
    }
    step = "writing the temporary file";
    const size_t limit = writeLimit.load();
    size_t written = 0;
    DWORD error = ERROR_SUCCESS;
    while (written < text.size()) {
        // Tested only while text remains, so a limit equal to the text's length still succeeds.
        // With a limit of 10 and 25 bytes of text, 10 bytes are written and the next pass reports
        // a full disk.
        if (written >= limit) {
            error = ERROR_DISK_FULL;
            break;
        }
        // Stops at the limit exactly, and at 1 MiB a call, which keeps the size within a DWORD.
        const size_t chunk = std::min({text.size() - written, limit - written, size_t{1} << 20});
        DWORD done = 0;
        if (!WriteFile(file.get(), text.data() + written, static_cast<DWORD>(chunk), &done, nullptr)) {
            error = GetLastError();
            break;
        }
        written += done;
    }
    // The handle is released first so that the wrapper does not close it a second time. An earlier
    // write error is kept in preference to one from closing.
    if (!CloseHandle(file.release()) && error == ERROR_SUCCESS) { // the last flush: its answer counts
        error = GetLastError();
    }
    // Thrown only after the close, so the temporary file is no longer held open here when the
    // caller handles the failure.
    if (error != ERROR_SUCCESS) {
        throw Win32::Exception(error);
    }
}

} // namespace

void PortTextFileSeam::setWriteLimit(std::optional<size_t> bytes)
{
    writeLimit.store(bytes.value_or(SIZE_MAX));
}

void CPortConfigMap::load(const std::string& path)
{
    CPortConfigMapLock lock(&m_lock);
    // Only the ports start afresh. The auto-shut and TCP/IP settings keep their values until a
    // server record replaces them.
    m_ports.clear();
    const platform::UniqueHandle file(
        platform::openRegularFile(platform::fromAnsi(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    // A file that cannot be opened gives a table with COM1 enabled, while one that opens but holds
    // no usable port record gives an empty table.
    if (!file) {
        m_ports["COM1"] = CPortConfigData(true, "COM1");
        return;
    }
    readLines(file.get(), [this](const std::string& line) { readLine(line); });
}

void CPortConfigMap::readLine(const std::string& text)
{
    // A copy, because takeTcpIpAddress edits the line.
    std::string line = text;
    const std::optional<uint32_t> address = takeTcpIpAddress(line);
    Pairs pairs;
    try {
        pairs = CParseNameValue().parse(line);
    } catch (const CNVStatesException&) {
        // A refused line is dropped whole and the load goes on with the next one.
        return;
    } catch (const CNVSyntaxException&) {
        return;
    }
    if (pairs.empty()) {
        return;
    }
    // The record's kind is known only after parsing, so the address waits until here; one found in
    // a port or comment record is ignored. The member is written under the lock that load holds.
    if (readRecord(pairs) == recordServer && address) {
        m_tcpipaddr = *address;
    }
}

std::string CPortConfigMap::save(const std::string& path)
{
    CPortConfigMapLock lock(&m_lock);
    std::string text;
    // The map orders names as text, so COM10 is written before COM2. Loading does not depend on
    // the order.
    for (const auto& [name, data] : m_ports) {
        text += formatPortRecord(name, data);
    }
    text += formatServerRecord(m_autoshut, m_tcpipenab, m_tcpipport, m_tcpipaddr, m_tcpipmapmode);
    // Tracks the work in progress for the failure message. The callback changes it by reference,
    // so a failure after the callback has finished is reported as replacing the file.
    const char* step = "reading the path";
    try {
        const System::Path target(path);
        System::Io::saveSafely(target, [&](const System::Path& temporary) {
            writeFile(temporary, text, step);
            step = "replacing the file";
        });
    } catch (const Lang::Exception& e) {
        return std::string(step) + ": " + platform::withoutLineBreak(e.what());
    }
    // An empty answer means success; a failure gives the step and the error text.
    return {};
}

std::string CPortConfigMap::formatPortRecord(const std::string& name, const CPortConfigData& data)
{
    std::string line = "rectype=port, port=" + name + ", state=" + (data.getEnabled() ? "1" : "0") + ", label=\"";
    std::string label = data.getLabel();
    // The label is cut where the line would grow past what a load reads.
    const size_t room = maxLineBytes > line.size() + 1 ? maxLineBytes - line.size() - 1 : 0;
    // The byte set aside in room is for the closing quote. CR LF is not counted, since readLines
    // strips it before applying the limit.
    if (label.size() > room) {
        label.resize(room);
    }
    // A quoted value has no escape for a double quote, and a line break would split the record.
    // Each replacement is one byte for one, so the length fitted above still holds.
    for (char& c : label) {
        if (c == '"') {
            c = '\'';
        } else if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return line + label + "\"\r\n";
}

std::string CPortConfigMap::formatServerRecord(bool autoshut, int32_t tcpipenab, uint16_t tcpipport, uint32_t tcpipaddr,
                                               uint16_t tcpipmapmode)
{
    // %X writes neither prefix nor leading zeros, so the address takes 1 to 8 digits, the range
    // hexAddress accepts; zero is written as 0.
    return platform::format("rectype=server, autoshut=%d, tcpipenab=%d, tcpipport=%u, tcpipaddr=%X, "
                            "tcpipmapmode=%u\r\n",
                            autoshut ? 1 : 0, tcpipenab != 0 ? 1 : 0, static_cast<unsigned>(tcpipport),
                            static_cast<unsigned>(tcpipaddr), static_cast<unsigned>(tcpipmapmode));
}

CPortConfigMap::RecordKind CPortConfigMap::readRecord(const Pairs& pairs)
{
    CPortConfigMapLock lock(&m_lock);
    // The parser lower-cases names but not values, so "rectype=Port" matches none of the kinds
    // below. A quoted kind has the wrong type and reads as empty.
    const std::string kind = getValue(pairs, "rectype", CNameValuePair::typeIdentifier);
    if (kind == "port") {
        readPortRecord(pairs);
        return recordPort;
    }
    if (kind == "server") {
        readServerRecord(pairs);
        return recordServer;
    }
    if (kind == "comment") {
        getValue(pairs, "comment", CNameValuePair::typeQuoted); // read, and not used
        return recordComment;
    }
    return recordNone;
}

void CPortConfigMap::readPortRecord(const Pairs& pairs)
{
    CPortConfigMapLock lock(&m_lock);
    const std::string name = upperCase(getValue(pairs, "port", CNameValuePair::typeIdentifier));
    const std::string state = getValue(pairs, "state", CNameValuePair::typeNumber);
    // Needs an unquoted COM name and a numeric state; without either, the record changes nothing.
    if (name.empty() || state.empty() || !isValidPortName(name)) {
        return;
    }
    std::string label = getValue(pairs, "label", CNameValuePair::typeQuoted);
    // A label that is missing, empty or not quoted falls back to the port's name.
    if (label.empty()) {
        label = name;
    }
    // Any non-zero state enables the port, and a later record for the same port replaces the
    // earlier one.
    m_ports[name] = CPortConfigData(Crt::atoi(state) != 0, label);
}

void CPortConfigMap::readServerRecord(const Pairs& pairs)
{
    CPortConfigMapLock lock(&m_lock);
    auto number = [&](const char* name) { return getValue(pairs, name, CNameValuePair::typeNumber); };
    // A setting that is missing or not a plain number reads as empty and leaves the current value
    // alone; the same holds for the three below.
    if (const std::string value = number("autoshut"); !value.empty()) {
        m_autoshut = Crt::atoi(value) != 0;
    }
    if (const std::string value = number("tcpipenab"); !value.empty()) {
        m_tcpipenab = Crt::strtol10(value) != 0 ? 1 : 0;
    }
    if (const std::string value = number("tcpipport"); !value.empty()) {
        // Keeps the low 16 bits: 70000 is stored as 70000 - 65536 = 4464.
        m_tcpipport = static_cast<uint16_t>(static_cast<uint32_t>(Crt::strtol10(value)) & 0xFFFF);
    }
    if (const std::string value = number("tcpipmapmode"); !value.empty()) {
        m_tcpipmapmode = static_cast<uint16_t>(static_cast<uint32_t>(Crt::strtol10(value)) & 0xFFFF);
    }
    // Hexadecimal digits that lexed as a number or an identifier. (The load takes the digits out
    // of the line before it is parsed, since the parser cannot read all of them.)
    const auto found = pairs.find("tcpipaddr");
    // The empty quoted text that takeTcpIpAddress leaves behind has neither type, so it is passed
    // over here and readLine stores the address afterwards.
    if (found != pairs.end() && (found->second.getType() == CNameValuePair::typeNumber ||
                                 found->second.getType() == CNameValuePair::typeIdentifier)) {
        if (const std::optional<uint32_t> address = hexAddress(found->second.getValue())) {
            m_tcpipaddr = *address;
        }
    }
}

std::string CPortConfigMap::getValue(const Pairs& pairs, const std::string& name, int32_t type)
{
    const auto found = pairs.find(name);
    if (found == pairs.end() || found->second.getType() != type) {
        // A value of another type counts as missing, so callers cannot tell a wrong type, a
        // missing pair and an empty quoted value apart.
        return {};
    }
    return found->second.getValue();
}

bool CPortConfigMap::isValidPortName(const std::string& name)
{
    const std::string upper = upperCase(name);
    // COM and at least one digit: COM1 passes, COM and COM1A do not. The length test comes first,
    // so the step of three characters below stays inside the text.
    return upper.size() >= 4 && upper.compare(0, 3, "COM") == 0 &&
           std::all_of(upper.begin() + 3, upper.end(), Crt::isDigit);
}

void CPortConfigMap::setPortState(const std::string& name, bool enabled)
{
    CPortConfigMapLock lock(&m_lock);
    const std::string upper = upperCase(name);
    const auto found = m_ports.find(upper);
    if (found == m_ports.end()) {
        // An unknown port is added with its upper-case name as label; a known one keeps its label.
        m_ports[upper] = CPortConfigData(enabled, upper);
    } else {
        found->second.setEnabled(enabled);
    }
}

void CPortConfigMap::enablePort(const std::string& name)
{
    setPortState(name, true);
}

void CPortConfigMap::disablePort(const std::string& name)
{
    setPortState(name, false);
}

void CPortConfigMap::reenablePort(const std::string& name)
{
    CPortConfigMapLock lock(&m_lock);
    const auto found = m_ports.find(upperCase(name));
    // Unlike enablePort, this never adds a port that is not in the table.
    if (found != m_ports.end() && !found->second.getEnabled()) {
        found->second.setEnabled(true);
    }
}

void CPortConfigMap::removePortInState(const std::string& name, bool enabled)
{
    CPortConfigMapLock lock(&m_lock);
    const auto found = m_ports.find(upperCase(name));
    // The state is compared and the port erased under one lock, so no other thread can change the
    // state in between.
    if (found != m_ports.end() && found->second.getEnabled() == enabled) {
        m_ports.erase(found);
    }
}

void CPortConfigMap::removePort(const std::string& name)
{
    CPortConfigMapLock lock(&m_lock);
    m_ports.erase(upperCase(name));
}

std::string CPortConfigMap::getPortLabel(const std::string& name)
{
    CPortConfigMapLock lock(&m_lock);
    const auto found = m_ports.find(upperCase(name));
    // An unknown port gives an empty text, not an error.
    return found == m_ports.end() ? std::string() : found->second.getLabel();
}

bool CPortConfigMap::isPortEnabled(const std::string& name)
{
    CPortConfigMapLock lock(&m_lock);
    const auto found = m_ports.find(upperCase(name));
    return found != m_ports.end() && found->second.getEnabled();
}

bool CPortConfigMap::hasPort(const std::string& name)
{
    CPortConfigMapLock lock(&m_lock);
    return m_ports.count(upperCase(name)) != 0;
}

void CPortConfigMap::setPortLabel(const std::string& name, const std::string& label)
{
    CPortConfigMapLock lock(&m_lock);
    const std::string upper = upperCase(name);
    const auto found = m_ports.find(upper);
    if (found == m_ports.end()) {
        // Labelling an unknown port adds it as enabled.
        m_ports[upper] = CPortConfigData(true, label);
    } else {
        found->second.setLabel(label);
    }
}

std::vector<BSTR> CPortConfigMap::getPortNamesInState(bool enabled)
{
    CPortConfigMapLock lock(&m_lock);
    std::vector<BSTR> names;
    try {
        for (const auto& [name, data] : m_ports) {
            if (data.getEnabled() != enabled) {
                continue;
            }
            const std::u16string wide = platform::fromAnsi(name);
            // The slot is made before the string: if the vector failed to grow after the
            // allocation, the string would have no owner and would leak.
            names.push_back(nullptr);
            names.back() = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
            if (names.back() == nullptr) {
                throw std::bad_alloc();
            }
        }
    } catch (...) {
        // Frees what was gathered so far before passing the failure on. SysFreeString accepts the
        // null left in a slot whose allocation failed.
        for (BSTR name : names) {
            SysFreeString(name);
        }
        throw;
    }
    // The strings now belong to the caller, who must release each with SysFreeString.
    return names;
}

std::vector<BSTR> CPortConfigMap::getEnabledPortNames()
{
    return getPortNamesInState(true);
}

std::vector<BSTR> CPortConfigMap::getDisabledPortNames()
{
    return getPortNamesInState(false);
}

std::vector<CComBSTR> CPortConfigMap::getAllPortNames()
{
    CPortConfigMapLock lock(&m_lock);
    std::vector<CComBSTR> names;
    for (const auto& entry : m_ports) {
        // CComBSTR frees its own string, so this list needs none of the manual clean-up of
        // getPortNamesInState.
        names.emplace_back(platform::fromAnsi(entry.first));
    }
    return names;
}

void CPortConfigMap::setTcpIpSettings(int32_t tcpipenab, uint16_t tcpipport, uint32_t tcpipaddr, uint16_t tcpipmapmode)
{
    CPortConfigMapLock lock(&m_lock);
    // Held as 0 or 1, just as readServerRecord stores it.
    m_tcpipenab = tcpipenab != 0 ? 1 : 0;
    m_tcpipport = tcpipport;
    m_tcpipaddr = tcpipaddr;
    m_tcpipmapmode = tcpipmapmode;
}

void CPortConfigMap::getTcpIpSettings(int32_t& tcpipenab, uint16_t& tcpipport, uint32_t& tcpipaddr,
                                      uint16_t& tcpipmapmode)
{
    // All four are copied under one lock, so a caller never sees half of another thread's
    // setTcpIpSettings.
    CPortConfigMapLock lock(&m_lock);
    tcpipenab = m_tcpipenab;
    tcpipport = m_tcpipport;
    tcpipaddr = m_tcpipaddr;
    tcpipmapmode = m_tcpipmapmode;
}

bool CPortConfigMap::getAutoShut()
{
    CPortConfigMapLock lock(&m_lock);
    return m_autoshut;
}

CPortConfigMap::Ports CPortConfigMap::getPorts()
{
    CPortConfigMapLock lock(&m_lock);
    // Answers a copy, which the caller can walk without the lock; later changes to the table do
    // not show in it.
    return m_ports;
}
