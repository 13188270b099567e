#include "Zelk/Client/Logger.h"

#include "win32/Resources.h"
#include "win32/Root.h"

#include <fstream>
#include <mutex>

namespace Zelk::Client {

namespace {

// The file sink: one line per call, appended and flushed, from any thread.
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
        std::lock_guard guard(m_lock);
        if (!m_out.is_open()) {
            m_out.open(m_path, std::ios::binary | std::ios::app);
        }
        // The narrow build's lines are Windows-1252 bytes; the UTF-16 build's are written unit
        // by unit as they are held.
        m_out.write(reinterpret_cast<const char*>(line.data()),
                    static_cast<std::streamsize>(line.size() * sizeof(line[0])));
        m_out.put('\n');
        m_out.flush();
    }

    std::string m_path;
    std::mutex m_lock;
    std::ofstream m_out;
};

std::string programName()
{
    const std::string path = platform::resources::modulePath(nullptr);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "program" : name;
}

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
