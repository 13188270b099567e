/*
 * Builds a throw site's trace line and hands it to trace as a "%s" argument, so percent signs in
 * the expression stay literal.
 */
#include "Lang/Throw.h"

namespace Lang::Private {

std::string throwLine(const Location& location, const char* expression)
{
    std::string line = location.text();
    line.append(": Throwing ");
    line.append(expression ? expression : "");
    line.append("\r\n");
    return line;
}

void traceThrow(const Location& location, const char* expression)
{
    trace(TraceLocation(location.c_str()), "%s", throwLine(location, expression).c_str());
}

} // namespace Lang::Private
