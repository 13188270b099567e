// The text of a download agent's error id, from the string table of the agent's text library
// "Pellinor.so" in the program's folder, loaded as a data file (nothing of it runs):
//   - the library's string of that id (at most 199 characters);
//   - "<id>" when the library has none;
//   - "<id> (2.<error>)" when the library cannot be loaded (ERROR_MOD_NOT_FOUND, 126, when it is
//     missing);
//   - "<id> (1.<error>)" when the program's own path cannot be found.
#pragma once

#include "Lang/String.h"

#include <cstdint>

// programPath: a file whose folder holds the library; empty for this program (/proc/self/exe).
Lang::String LookupAgentErrorText(uint32_t id, const Lang::String& programPath = {});
