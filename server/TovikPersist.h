// The persistence object of the process: the port configuration's store behind the server's
// configuration save. The registry persistence keeps nothing of its own; until the text-file
// persistence exists, the start-up uses it in both cases, so that every part of the server that
// asks finds a persistence object.
#pragma once

#include <cstdint>
#include <memory>

class CTovikPersist {
public:
    CTovikPersist() = default;
    CTovikPersist(const CTovikPersist&) = delete;
    CTovikPersist& operator=(const CTovikPersist&) = delete;
    virtual ~CTovikPersist() = default;

    // Writes what the object keeps; answers 0. Nothing here.
    virtual int32_t save() { return 0; }
};

namespace Zelk {

// The registry persistence: stores nothing of its own.
class Registry : public CTovikPersist {
public:
    ~Registry() override = default;
};

} // namespace Zelk

// The persistence object of the process (null until the start-up chooses one).
CTovikPersist* GetPersistence();
// Makes `persistence` the persistence object, deleting the one held before.
void SetPersistence(std::unique_ptr<CTovikPersist> persistence);
