// Error texts of the tests' agent text library.
#include "win32/DataFileStrings.h"

ZELK_DATA_FILE_STRINGS(agentTexts, {103, u"The operation was stopped"},
                       {2001, u"The phone refused the programming code"});
