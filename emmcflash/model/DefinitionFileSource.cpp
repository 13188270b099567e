/*
 * Gives the XML parser a byte stream over one regular file, and pairs the start and end of the
 * parser's platform with an object's lifetime. makeStream converts the path, opens and checks the
 * file, and hands the descriptor to a FileStream, which closes it when destroyed. The parser's
 * platform must be initialised before a source is built and stay so while it is used, because the
 * source takes the memory manager the platform sets up.
 */
#include "DefinitionFileSource.h"

#include "win32/NativePath.h"

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>
#include <xercesc/util/RuntimeException.hpp>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex& platformMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The bytes of a file this stream owns, from its start.
class FileStream : public xercesc::BinInputStream {
public:
    FileStream(int fd, const std::u16string& path) : m_fd(fd), m_path(path) {}
    ~FileStream() override { ::close(m_fd); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    XMLFilePos curPos() const override { return m_position; }

    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override
    {
        for (;;) {
            // Reads at the stream's own position, so curPos and the next read agree whatever the
            // descriptor's offset is. A result of 0 is the end of the file and is passed on as
            // such.
            const ssize_t got = ::pread(m_fd, toFill, maxToRead, off_t(m_position));
            if (got >= 0) {
                m_position += XMLFilePos(got);
                return XMLSize_t(got);
            }
            // A read interrupted by a signal is repeated with nothing consumed.
            if (errno != EINTR)
                ThrowXMLwithMemMgr1(xercesc::RuntimeException, xercesc::XMLExcepts::File_CouldNotReadFromFile,
                                    m_path.c_str(), xercesc::XMLPlatformUtils::fgMemoryManager);
        }
    }

    const XMLCh* getContentType() const override { return nullptr; }

private:
    int m_fd;
    std::u16string m_path;
    XMLFilePos m_position = 0;
};

} // namespace

CDefinitionXmlPlatform::CDefinitionXmlPlatform()
{
    const std::lock_guard<std::mutex> lock(platformMutex());
    xercesc::XMLPlatformUtils::Initialize();
}

CDefinitionXmlPlatform::~CDefinitionXmlPlatform()
{
    const std::lock_guard<std::mutex> lock(platformMutex());
    // An exception that left a destructor would end the process.
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
    }
}

CDefinitionFileSource::CDefinitionFileSource(const std::u16string& path)
    : xercesc::InputSource(path.c_str(), xercesc::XMLPlatformUtils::fgMemoryManager), m_path(path)
{
}

xercesc::BinInputStream* CDefinitionFileSource::makeStream() const
{
    const platform::NativePath native = platform::toNative(m_path);
    if (!native)
        return nullptr;
    // Without blocking, so that a pipe in the file's place is refused instead of waited on.
    const int fd = ::open(native.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    // Tests the open descriptor rather than the path, so the file checked is the very one that is
    // read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return new FileStream(fd, m_path);
}
