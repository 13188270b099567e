// The first table of the test library.
#include "win32/DataFileStrings.h"

ZELK_DATA_FILE_STRINGS(testStrings, {1, u"First"}, {2, u""}, {65535, u"Last id \u00e9\u20ac"});
