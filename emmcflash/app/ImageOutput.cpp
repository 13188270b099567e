#include "ImageOutput.h"

#include "OutputFile.h"
#include "PhysicalPartition.h"

#include "win32/LastError.h"
#include "win32/files/FileApi.h"

namespace {

// Whether a handle and a path name one file.
bool namesHeldFile(const CFileHandleAccess& held, const Lang::String& path)
{
    platform::FileIdentity a;
    platform::FileIdentity b;
    return platform::fileIdentity(held.GetHandle(), a) && platform::fileIdentity(path, b) && a == b;
}

} // namespace

Lang::String OutputIsInputText(const Lang::String& output, const Lang::String& input)
{
    return u"output file " + output + u" is the input file " + input + u"; name another output file";
}

Lang::String PlanFilesRefusal(const CPhysicalPartition& plan, const std::vector<Lang::String>& folders,
                              const Lang::String& output)
{
    platform::FileIdentity out;
    const bool outputExists = platform::fileIdentity(output, out);
    for (const Lang::String& name : plan.GetInputFiles()) {
        CFileHandleAccess file;
        CFileHandleAccess::SearchPathOpen found;
        if (!file.OpenOnSearchPaths(folders, name, GENERIC_READ, inputFileShare, FILE_FLAG_OVERLAPPED, found)) {
            return u"input file " + SearchFailureText(name, folders, found);
        }
        platform::FileIdentity in;
        if (outputExists && platform::fileIdentity(file.GetHandle(), in) && in == out) {
            return OutputIsInputText(output, found.path);
        }
    }
    return {};
}

CImageOutput::~CImageOutput()
{
    m_data.Close();
    // An image that did not take its place takes its empty file away, if it still lies there.
    if (m_placeholder && !m_committed && namesHeldFile(m_claim, Lang::String(m_replacement.target()))) {
        DeleteFileW(m_replacement.target().c_str());
    }
}

DWORD CImageOutput::Open()
{
    if (const DWORD error = m_replacement.begin(m_output)) {
        return error;
    }
    if (const DWORD error = Claim(Lang::String(m_replacement.target()))) {
        return error;
    }
    if (!m_data.Open(Lang::String(m_replacement.temporary()), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

DWORD CImageOutput::Claim(const Lang::String& target)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        m_placeholder = false;
        if (!m_claim.Open(target, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0)) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                return GetLastError();
            }
            if (!m_claim.Open(target, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0)) {
                if (GetLastError() != ERROR_FILE_EXISTS) {
                    return GetLastError();
                }
                continue; // made meanwhile by another: held by it, or opened next time
            }
            m_placeholder = true;
            // Should this process be killed before it takes it away, the next build into the
            // folder does.
            platform::markPlaceholder(target);
        }
        // The name may have moved on between the open and its locks (another build put its
        // image there): held only while it still names this file.
        if (namesHeldFile(m_claim, target)) {
            return ERROR_SUCCESS;
        }
        m_claim.Close();
    }
    return ERROR_SHARING_VIOLATION;
}

DWORD CImageOutput::Commit()
{
    // The image's bytes reach the disk before its name does.
    if (!FlushFileBuffers(m_data.GetHandle())) {
        return GetLastError();
    }
    const DWORD error = m_replacement.commit();
    m_committed = error == ERROR_SUCCESS;
    m_data.Close();
    return error;
}

Lang::String CImageOutput::ModeWarning() const
{
    return m_committed ? ModeNotKeptText(m_replacement, m_output) : Lang::String();
}
