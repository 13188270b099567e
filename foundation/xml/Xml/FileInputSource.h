// An XML parser input source over one file, opened by path when the parser asks for its stream.
//
// Header-only, and free of Lang::String, so that code built with either string form can use it:
// it needs the platform layer and the XML parser only.
//
// The path is a Windows path, opened by the platform's rules (never read as a URI, so "%", "#"
// and blanks stay as they are), without blocking, and only when it names a regular file. A
// failed open or any other kind of entry answers no stream, and the parser reports the file as
// one that could not be opened, as a fatal error through its error handler.
#pragma once

#include "win32/Unique.h"
#include "win32/files/FileApi.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/RuntimeException.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace Xml {

// The bytes of a file from its start, whatever other readers of the handle did. The stream
// owns the handle and closes it. A read that fails throws the parser's RuntimeException for
// an unreadable file.
class FileInputStream : public xercesc::BinInputStream {
public:
    FileInputStream(platform::UniqueHandle file, std::u16string path) : m_file(std::move(file)), m_path(std::move(path))
    {}

    XMLFilePos curPos() const override { return m_position; }

    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override
    {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(m_position);
        at.OffsetHigh = static_cast<DWORD>(m_position >> 32);
        DWORD got = 0;
        const DWORD count = static_cast<DWORD>(std::min<XMLSize_t>(maxToRead, 0xFFFFFFFFu));
        if (!ReadFile(m_file.get(), toFill, count, &got, &at)) {
            ThrowXMLwithMemMgr1(xercesc::RuntimeException, xercesc::XMLExcepts::File_CouldNotReadFromFile,
                                m_path.c_str(), xercesc::XMLPlatformUtils::fgMemoryManager);
        }
        m_position += got;
        return got;
    }

    const XMLCh* getContentType() const override { return nullptr; }

private:
    platform::UniqueHandle m_file;
    std::u16string m_path;
    XMLFilePos m_position = 0;
};

// Each stream is a new open of the path; the source itself holds no handle.
class FileInputSource : public xercesc::InputSource {
public:
    explicit FileInputSource(const std::u16string& path)
        : xercesc::InputSource(path.c_str(), xercesc::XMLPlatformUtils::fgMemoryManager), m_path(path)
    {}

    // A stream from the file's start, or null when the path names no regular file that opens.
    xercesc::BinInputStream* makeStream() const override
    {
        platform::UniqueHandle file(
            platform::openRegularFile(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
        if (!file) {
            return nullptr;
        }
        return new FileInputStream(std::move(file), m_path);
    }

private:
    std::u16string m_path;
};

} // namespace Xml
