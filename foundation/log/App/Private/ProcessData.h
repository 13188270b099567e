// The text of the process-data report (Logger::logProcessData) for any process.
#pragma once

#include "Lang/String.h"

#include "win32/Types.h"

#include <optional>

namespace App::Private {

// The report: a header line, the process id, one line per memory counter when they can be
// read, and a closing line; every line after the prefix but the two star lines, each ending in
// CR LF. No report when the process cannot be opened.
std::optional<Lang::String> processData(const Lang::String& prefix, DWORD processId);

} // namespace App::Private
