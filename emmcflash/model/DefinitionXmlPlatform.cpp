/*
 * Starts the XML parser's process-wide platform on construction and ends it on destruction, both
 * under one mutex so that threads do not change the parser's count together.
 */
#include "DefinitionXmlPlatform.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <mutex>

namespace {

std::mutex& platformMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

CDefinitionXmlPlatform::CDefinitionXmlPlatform()
{
    const std::lock_guard<std::mutex> lock(platformMutex());
    xercesc::XMLPlatformUtils::Initialize();
}

CDefinitionXmlPlatform::~CDefinitionXmlPlatform()
{
    const std::lock_guard<std::mutex> lock(platformMutex());
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
    }
}
