// What the targets share whose input becomes an XML file that the code under test reads.
#pragma once

#include "FuzzSupport.h"

#include "testing/TempFolder.h"

#include <xercesc/util/PlatformUtils.hpp>

namespace Fuzz {

// Sets the run up and answers the folder for the input's file (in memory where it can be,
// removed at the end of the run). Every read starts and ends the parser's platform; held here
// for the whole run, it is set up once instead of on every input.
inline ZelkTest::TempFolder& setUpXmlFileTarget()
{
    quietStandardError();
    xercesc::XMLPlatformUtils::Initialize();
    useMemoryForTemporaryFiles();
    static ZelkTest::TempFolder folder;
    return folder;
}

} // namespace Fuzz
