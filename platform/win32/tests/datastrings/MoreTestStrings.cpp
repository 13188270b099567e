// The second table of the test library, in a translation unit of its own.
#include "win32/DataFileStrings.h"

ZELK_DATA_FILE_STRINGS(moreTestStrings, {300, u"A text from the second table"});
