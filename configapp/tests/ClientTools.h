// The client tools that the tests of the client-tool menu configure: a root's settings hold
// three of the five tools' paths in a temporary folder.
#pragma once

#include <string>

namespace ZelkTest {
class TempFolder;
}

namespace ConfigAppTest {

// Writes the tools into the folder and their paths into the root's settings: Ostrel (a script
// with an icon beside it, that writes its working folder into out/cwd), Almire (a program
// without an icon) and Kessory (a missing file of an existing folder); Tamsel and Yorrit stay
// unset. Fails the test (fatally) when a file cannot be written.
void writeClientTools(const ZelkTest::TempFolder& folder);

// The red, green, blue and alpha of every pixel of Ostrel's 16 by 16 icon.
constexpr unsigned char ostrelIconRgba[4] = {0xC0, 0x60, 0x20, 0xFF};

} // namespace ConfigAppTest
