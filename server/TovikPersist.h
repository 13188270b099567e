// The persistence object of the process, chosen once at start-up (ServerStart.h,
// SelectPersistence): the text-file persistence, which keeps the port text file
// "ZELK_Server.ini" in its port store (portfile/PortConfigMap.h), or the registry persistence,
// which keeps nothing of its own. Either way the server's working configuration lives in the
// settings component; the persistence object matters by its existence and by its save, which
// the server object's configuration save calls first.
#pragma once

#include "PortConfigMap.h"

#include <cstdint>
#include <memory>
#include <string>

class CTovikPersist {
public:
    CTovikPersist() = default;
    CTovikPersist(const CTovikPersist&) = delete;
    CTovikPersist& operator=(const CTovikPersist&) = delete;
    virtual ~CTovikPersist() = default;

    // Writes what the object keeps; answers 0, which callers do not look at. Nothing here.
    virtual int32_t save() { return 0; }
};

// The text-file persistence: the port store, read from the file at start-up and written back at
// every save.
class CTovikINIFile : public CTovikPersist {
public:
    CTovikINIFile() = default;
    ~CTovikINIFile() override = default;

    // Keeps the path (a Windows path, Windows-1252 text) and loads the store from that file; a
    // file that cannot be opened gives the store its default port. Answers true.
    bool load(const char* path);
    // Replaces the file safely with the store's records. A failure leaves the old file as it
    // was and writes a warning trace line saying what failed; the answer is 0 all the same.
    int32_t save() override;
    // Why the last save did not save the file ("<path>: <reason>"), or empty when it did.
    const std::string& lastFailure() const { return m_lastFailure; }

private:
    CPortConfigMap m_ports;
    std::string m_path;
    std::string m_lastFailure;
};

namespace Zelk {

// The registry persistence: stores nothing of its own.
class Registry : public CTovikPersist {
public:
    ~Registry() override = default;
};

} // namespace Zelk

// The persistence object of the process (null until the start-up chooses one). Set on the main
// thread before COM starts and only read afterwards, without a lock.
CTovikPersist* GetPersistence();
// Makes `persistence` the persistence object, deleting the one held before.
void SetPersistence(std::unique_ptr<CTovikPersist> persistence);
