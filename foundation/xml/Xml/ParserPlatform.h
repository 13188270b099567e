// One initialisation of the XML parser's process-wide platform for the lifetime of the object.
// Initialising and terminating are counted by the parser and serialised here, by one lock for
// the whole program, so parsers may be made and dropped on several threads. Header-only and
// free of Lang::String, like Xml/FileInputSource.h.
#pragma once

#include "win32/sync/Lock.h"

#include <xercesc/util/PlatformUtils.hpp>

namespace Xml {

class ParserPlatform {
public:
    // An XMLException of the initialisation passes to the caller.
    ParserPlatform()
    {
        const platform::LockGuard lock(mutex());
        xercesc::XMLPlatformUtils::Initialize();
    }
    // Failures to terminate are dropped.
    ~ParserPlatform()
    {
        const platform::LockGuard lock(mutex());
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
    static platform::Lock& mutex()
    {
        static platform::Lock instance{"instance (ParserPlatform.h)"};
        return instance;
    }
};

} // namespace Xml
