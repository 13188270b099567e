#include "Zelk/Client/Logger.h"

#include "win32/Resources.h"
#include "win32/Root.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace Zelk::Client {

namespace {

std::string programName()
{
    const std::string path = platform::resources::modulePath(nullptr);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "program" : name;
}

// The file sink: one line per call, appended with one write, from any thread. A file that cannot
// be opened or written is said once a process on the error stream; each later line tries again.
class LogFile {
public:
    explicit LogFile(std::string path) : m_path(std::move(path)) {}

    static void sink(void* context, const Lang::String& line, const App::Logger::Level&)
    {
        static_cast<LogFile*>(context)->write(line);
    }

    const std::string& path() const { return m_path; }

private:
    void write(const Lang::String& line)
    {
        // The narrow build's lines are Windows-1252 bytes; the UTF-16 build's are written unit
        // by unit as they are held.
        std::string bytes(reinterpret_cast<const char*>(line.data()), line.size() * sizeof(line[0]));
        bytes.push_back('\n');
        std::lock_guard guard(m_lock);
        if (m_fd < 0) {
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            if (m_fd < 0) {
                lost(errno);
                return;
            }
        }
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                lost(n < 0 ? errno : EIO);
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    void lost(int error)
    {
        if (m_said) {
            return;
        }
        m_said = true;
        const std::string said = programName() + ": the events log " + m_path + " cannot be written (" +
                                 std::generic_category().message(error) + "); its lines are lost until it can be.\n";
        std::fputs(said.c_str(), stderr);
    }

    std::string m_path;
    std::mutex m_lock;
    int m_fd = -1;       // guarded by m_lock
    bool m_said = false; // guarded by m_lock
};

struct ProcessLogger {
    ProcessLogger() : file(platform::stateDir("log") + "/" + programName() + ".events.log")
    {
        logger.setLineSink(&file, &LogFile::sink);
    }
    LogFile file;
    App::Logger logger;
};

// Never destroyed: scope loggers and threads may write until the process ends.
ProcessLogger& processLogger()
{
    static ProcessLogger* instance = new ProcessLogger;
    return *instance;
}

} // namespace

App::Logger* Logger::getInstance()
{
    return &processLogger().logger;
}

std::string Logger::filePath()
{
    return processLogger().file.path();
}

} // namespace Zelk::Client
