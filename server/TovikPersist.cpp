#include "TovikPersist.h"

namespace {

// The owner of the persistence object; it is deleted when the process's statics go.
std::unique_ptr<CTovikPersist> persistenceOwner;

} // namespace

CTovikPersist* GetPersistence()
{
    return persistenceOwner.get();
}

void SetPersistence(std::unique_ptr<CTovikPersist> persistence)
{
    persistenceOwner = std::move(persistence);
}
