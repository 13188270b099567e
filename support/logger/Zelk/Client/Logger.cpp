#include "Zelk/Client/Logger.h"

#include "win32/Unique.h"
#include "win32/modules/Resources.h"
#include "win32/process/Root.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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

// The file sink: one line per call, appended with one write, from any thread, the file rotated at
// a size (rotateIfFull). A file that cannot be opened or written is said once a process on the
// error stream; each later line tries again.
class LogFile {
public:
    explicit LogFile(std::string path) : m_path(std::move(path)) {}

    void setRotation(uint64_t maxBytes, unsigned keptFiles)
    {
        platform::LockGuard guard(m_lock);
        m_maxBytes = maxBytes;
        m_keptFiles = std::max(keptFiles, 1u);
    }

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
        platform::LockGuard guard(m_lock);
        rotateIfFull(bytes.size());
        if (!m_fd) {
            m_fd.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
            if (!m_fd) {
                lost(errno);
                return;
            }
        }
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(m_fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                lost(n < 0 ? errno : EIO);
                m_fd.reset();
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    void lost(int error) ZELK_REQUIRES(m_lock)
    {
        if (m_said) {
            return;
        }
        m_said = true;
        const std::string said = programName() + ": the events log " + m_path + " cannot be written (" +
                                 std::generic_category().message(error) + "); its lines are lost until it can be.\n";
        std::fputs(said.c_str(), stderr);
    }

    // Before a line of `bytes` goes out: when it would take the file past the rotation size, the
    // file becomes "<file>.1", each older one moves up a number, the one past the kept files is
    // dropped, and a new file begins (a line longer than the size still goes whole into a file
    // of its own). What the file at the path holds decides, so that another process of the
    // program that rotated it, or wrote to it, is followed rather than rotated after.
    void rotateIfFull(uint64_t bytes) ZELK_REQUIRES(m_lock)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        if (!m_fd) {
            m_written = fs::file_size(m_path, error);
            m_written = error ? 0 : m_written;
        }
        if (m_written == 0 || m_written + bytes <= m_maxBytes) {
            m_written += bytes;
            return;
        }
        const uint64_t size = fs::file_size(m_path, error);
        m_fd.reset(); // the file at the path is opened again for this line
        if (error || size == 0 || size + bytes <= m_maxBytes) {
            m_written = (error ? 0 : size) + bytes;
            return;
        }
        for (unsigned older = m_keptFiles; older > 1; --older) {
            fs::rename(m_path + "." + std::to_string(older - 1), m_path + "." + std::to_string(older), error);
        }
        fs::rename(m_path, m_path + ".1", error);
        m_written = bytes;
    }

    std::string m_path;
    platform::Lock m_lock{"a log file's lock"};
    platform::UniqueFd m_fd ZELK_GUARDED_BY(m_lock);
    bool m_said ZELK_GUARDED_BY(m_lock) = false;
    uint64_t m_written ZELK_GUARDED_BY(m_lock) = 0; // the file's size as this process knows it
    uint64_t m_maxBytes ZELK_GUARDED_BY(m_lock) = Logger::defaultRotationBytes;
    unsigned m_keptFiles ZELK_GUARDED_BY(m_lock) = Logger::defaultKeptFiles;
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

void Logger::setRotation(uint64_t maxBytes, unsigned keptFiles)
{
    processLogger().file.setRotation(maxBytes, keptFiles);
}

} // namespace Zelk::Client
