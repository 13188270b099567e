// One initialisation of the XML parser's process-wide platform for the lifetime of the object.
// Initialising and terminating are counted by the parser and serialised here, by one lock for
// the whole program, so parsers may be made and dropped on several threads. Header-only and
// free of Lang::String, like Xml/FileInputSource.h.
#pragma once

#include <xercesc/util/PlatformUtils.hpp>

#include <mutex>

namespace Xml {

class ParserPlatform {
public:
    // An XMLException of the initialisation passes to the caller.
    ParserPlatform()
    {
        const std::lock_guard<std::mutex> lock(mutex());
        xercesc::XMLPlatformUtils::Initialize();
    }
    // Failures to terminate are dropped.
    ~ParserPlatform()
    {
        const std::lock_guard<std::mutex> lock(mutex());
        try {
            xercesc::XMLPlatformUtils::Terminate();
        } catch (...) {
            // A destructor must not throw, and what failed to end is the parser's own state: no
            // caller's data is lost.
        }
    }
    ParserPlatform(const ParserPlatform&) = delete;
    ParserPlatform& operator=(const ParserPlatform&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
};

} // namespace Xml
