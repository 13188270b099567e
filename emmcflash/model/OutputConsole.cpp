#include "OutputConsole.h"

#include "win32/Unique.h"
#include "win32/text/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

COutputConsole::~COutputConsole() = default;

bool COutputConsole::Attach(int32_t standardHandle)
{
    if (m_descriptor || m_lost) {
        return false;
    }
    const int source = standardHandle == STD_OUTPUT_HANDLE ? 1 : standardHandle == STD_ERROR_HANDLE ? 2 : -1;
    if (source < 0) {
        return false;
    }
    m_descriptor.reset(::fcntl(source, F_DUPFD_CLOEXEC, 3));
    m_attached = static_cast<bool>(m_descriptor);
    if (m_attached) {
        m_stream = standardHandle;
        m_fallback.reset(::fcntl(source == 1 ? 2 : 1, F_DUPFD_CLOEXEC, 3));
    }
    return m_attached;
}

void COutputConsole::WriteLine(const Lang::String& text)
{
    if (text.size() <= maxLine) {
        WriteBytes(platform::toUtf8(text));
    }
}

void COutputConsole::WriteText(const Lang::String& text)
{
    if (m_descriptor) {
        WriteBytes(platform::toUtf8(text));
    }
}

void COutputConsole::WriteBytes(const std::string& bytes)
{
    size_t done = 0;
    while (m_descriptor && done < bytes.size()) {
        const ssize_t n = ::write(m_descriptor.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == EIO)) {
            // The reader has gone: the line, whole, and every later one go to the other stream
            // while it takes them.
            m_descriptor = std::move(m_fallback);
            done = 0;
            if (!m_lost) {
                m_lost = true;
                if (m_lostHandler) {
                    m_lostHandler();
                }
            }
            continue;
        }
        return; // a console that takes no more for another reason loses the line, the job goes on
    }
}
