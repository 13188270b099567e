// The port store of the text-file persistence: configured serial ports, each with an enabled
// flag and a label, and one record of server values, read from and written to the port text
// file "ZELK_Server.ini".
//
// The file holds one record a line, each a line of name/value pairs (ParseNameValue.h):
//
//   rectype=port, port=COM3, state=1, label="My phone"
//   rectype=server, autoshut=1, tcpipenab=0, tcpipport=0, tcpipaddr=7F000001, tcpipmapmode=0
//
// Names are matched after lower-casing, in any order; the value of "rectype" is compared as
// written. A port record needs an identifier port name that is valid (isValidPortName) and a
// number state; a missing or empty quoted label gives the port name. A server record sets only
// the values it holds with their kind of token; tcpipaddr is hexadecimal, 1 to 8 digits of
// either case, whatever token the parser would make of it. Comment records, lines that do not
// parse and records of other kinds are skipped, and so are lines longer than maxLineBytes.
//
// A save writes the port records in the byte order of their names, then the server record,
// each line ending with CR LF. A label's double quotes are written as apostrophes and its CR
// and LF as blanks, so that every record written reads back. Lines are read whole, ending in
// LF with or without a CR before it; a last line may lack its end.
//
// Every operation holds the store's lock (re-entrant) for its whole run, file input and
// output included.
#pragma once

#include "ParseNameValue.h"

#include "System/Threading/CriticalSection.h"
#include "com/Bstr.h"
#include "com/atl/ComBstr.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One port's record.
class CPortConfigData {
public:
    CPortConfigData() = default;
    CPortConfigData(bool enabled, const std::string& label) : m_enabled(enabled), m_label(label) {}
    CPortConfigData(const CPortConfigData&) = default;
    CPortConfigData& operator=(const CPortConfigData&) = default;
    virtual ~CPortConfigData() = default;

    bool getEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    std::string getLabel() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }

    bool operator==(const CPortConfigData& other) const
    {
        return m_enabled == other.m_enabled && m_label == other.m_label;
    }

private:
    bool m_enabled = false; // "state" in the file
    std::string m_label;
};

class CPortConfigMap {
public:
    using Pairs = CParseNameValue::Pairs;
    using Ports = std::map<std::string, CPortConfigData>;

    // The kinds of record, as readRecord answers them.
    enum RecordKind : int32_t {
        recordNone = 0, // no "rectype" identifier, or one of another kind
        recordPort = 1,
        recordServer = 2,
        recordComment = 3,
    };

    // A line of the file longer than this (its line end not counted) is skipped whole, so that
    // a damaged file cannot take the memory. A port record is written within it (its label
    // cut), so that every record written reads back.
    static constexpr size_t maxLineBytes = 64 * 1024;

    // Holds the store's lock while it lives.
    class CPortConfigMapLock {
    public:
        explicit CPortConfigMapLock(System::Threading::CriticalSection* section) : m_section(section)
        {
            m_section->lock();
        }
        CPortConfigMapLock(const CPortConfigMapLock&) = delete;
        CPortConfigMapLock& operator=(const CPortConfigMapLock&) = delete;
        virtual ~CPortConfigMapLock() { m_section->unlock(); }

    private:
        System::Threading::CriticalSection* m_section;
    };

    CPortConfigMap() = default;
    CPortConfigMap(const CPortConfigMap&) = delete;
    CPortConfigMap& operator=(const CPortConfigMap&) = delete;
    virtual ~CPortConfigMap() = default;

    // Replaces the ports with those of the file at path (a Windows path, Windows-1252 text); the
    // server record keeps the values the file does not give. A file that cannot be opened
    // (missing, unreadable, a folder in its place) gives the one port "COM1", enabled, labelled
    // "COM1"; an empty file gives no ports.
    void load(const std::string& path);
    // Writes the whole store to the file at path, replacing it safely (System/Io/SafeSave.h):
    // on any failure the old file stays as it was and no temporary file is left. Answers an
    // empty text, or what failed.
    std::string save(const std::string& path);

    // One record's line, its CR LF included.
    static std::string formatPortRecord(const std::string& name, const CPortConfigData& data);
    static std::string formatServerRecord(bool autoshut, int32_t tcpipenab, uint16_t tcpipport, uint32_t tcpipaddr,
                                          uint16_t tcpipmapmode);
    // Applies the record of a parsed line by its "rectype" identifier; answers its kind.
    RecordKind readRecord(const Pairs& pairs);
    // Stores a valid port record under its upper-case name; skips any other.
    void readPortRecord(const Pairs& pairs);
    // Sets the server values that the record holds with their kind of token.
    void readServerRecord(const Pairs& pairs);
    // The value of the pair of that name when it has that kind of token, else an empty text.
    static std::string getValue(const Pairs& pairs, const std::string& name, int32_t type);
    // "COM" (after upper-casing) followed by one or more decimal digits.
    static bool isValidPortName(const std::string& name);

    // The store's operations. Every name is upper-cased first.
    // An absent port is added with the flag and its name as label; a present one keeps its label.
    void setPortState(const std::string& name, bool enabled);
    void enablePort(const std::string& name);
    void disablePort(const std::string& name);
    // A present, disabled port becomes enabled; otherwise nothing.
    void reenablePort(const std::string& name);
    // Removes the port only when its flag is the given one.
    void removePortInState(const std::string& name, bool enabled);
    void removePort(const std::string& name);
    // Its label, or an empty text.
    std::string getPortLabel(const std::string& name);
    // False for an absent port.
    bool isPortEnabled(const std::string& name);
    bool hasPort(const std::string& name);
    // An absent port is first added enabled; the flag is kept.
    void setPortLabel(const std::string& name, const std::string& label);
    // New BSTRs (the names through the ANSI code page) of the ports whose flag is the given one,
    // in the order of the names; the caller frees them.
    std::vector<BSTR> getPortNamesInState(bool enabled);
    std::vector<BSTR> getEnabledPortNames();
    std::vector<BSTR> getDisabledPortNames();
    std::vector<CComBSTR> getAllPortNames();
    // tcpipenab is stored as 0 or 1.
    void setTcpIpSettings(int32_t tcpipenab, uint16_t tcpipport, uint32_t tcpipaddr, uint16_t tcpipmapmode);
    void getTcpIpSettings(int32_t& tcpipenab, uint16_t& tcpipport, uint32_t& tcpipaddr, uint16_t& tcpipmapmode);
    bool getAutoShut();

    // A copy of the ports, for a look at the whole store.
    Ports getPorts();

private:
    // Applies one line of the file.
    void readLine(const std::string& line);

    Ports m_ports;
    bool m_autoshut = true;
    System::Threading::CriticalSection m_lock;
    int32_t m_tcpipenab = 0;
    uint16_t m_tcpipport = 0;
    uint32_t m_tcpipaddr = 0;
    uint16_t m_tcpipmapmode = 0;
};

namespace PortTextFileSeam {

// For tests: the saves that follow write at most `bytes` bytes to their temporary file and then
// fail as a full disk does; nullopt writes everything again.
void setWriteLimit(std::optional<size_t> bytes);

} // namespace PortTextFileSeam
