// Error texts of the tests' agent text library.
#include "win32/modules/StringSection.h"

namespace {

constexpr platform::resources::StringEntry texts[] = {
    {103, u"The operation was stopped"},
    {2001, u"The phone refused the programming code"},
};

} // namespace

ZELK_STRING_SECTION(texts);
