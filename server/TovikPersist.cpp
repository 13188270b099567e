#include "TovikPersist.h"

#include "Trace.h"

namespace {

// The owner of the persistence object; it is deleted when the process's statics go.
std::unique_ptr<CTovikPersist> persistenceOwner;

} // namespace

bool CTovikINIFile::load(const char* path)
{
    m_path = path;
    m_ports.load(m_path);
    return true;
}

int32_t CTovikINIFile::save()
{
    const std::string failure = m_ports.save(m_path);
    m_lastFailure = failure.empty() ? std::string() : m_path + ": " + failure;
    if (!failure.empty()) {
        TraceMessage("TOVIK Server: warning: the port text file %s was not saved: %s", m_path.c_str(), failure.c_str());
    }
    return 0;
}

CTovikPersist* GetPersistence()
{
    return persistenceOwner.get();
}

void SetPersistence(std::unique_ptr<CTovikPersist> persistence)
{
    persistenceOwner = std::move(persistence);
}
