#include "OutputConsole.h"

#include "win32/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

COutputConsole::~COutputConsole()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool COutputConsole::Attach(int32_t standardHandle)
{
    if (m_descriptor >= 0)
        return false;
    const int source = standardHandle == STD_OUTPUT_HANDLE ? 1 : standardHandle == STD_ERROR_HANDLE ? 2 : -1;
    if (source < 0)
        return false;
    m_descriptor = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
    m_attached = m_descriptor >= 0;
    return m_attached;
}

void COutputConsole::Write(const Lang::String& text)
{
    if (text.size() > maxLine)
        return;
    const std::string bytes = platform::toUtf8(text);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_descriptor, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;   // a console that takes no more loses the line, the job goes on
        done += size_t(n);
    }
}
