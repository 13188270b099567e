/*
 * Puts the program's version record in force by constructing one function-local static, so a
 * second call finds it already built.
 */
#include "ConfigAppVersion.h"

#include "win32/modules/Version.h"

void declareConfigAppVersion()
{
    static const platform::resources::VersionResource version{
        {.dwFileVersionMS = 0x00020007,
         .dwFileVersionLS = 0x00000179,
         .dwProductVersionMS = 0x00020007,
         .dwProductVersionLS = 0x00000179,
         .dwFileType = VFT_APP},
        {{"040904B0",
          {
              {"CompanyName", u"The ZELK Project"},
              {"FileDescription", u"ZELK Configuration"},
              {"FileVersion", u"2.7.0.377"},
              {"InternalName", u"ZelkConfigApp"},
              {"LegalCopyright", u"Copyright \u00A9 2026 The ZELK Project. All rights reserved."},
              {"OriginalFilename", u"ZelkConfigApp"},
              {"ProductName", u"ZELK Configuration Suite"},
              {"ProductVersion", u"2.7.0.377"},
          }}}};
}
