// The throw-site convention.
//
// LANG_THROW(expr) writes the trace line
//     <location>: Throwing <expr as written>\r\n
// through Lang::trace, then throws a copy of expr with its location set. The expression
// must be an object of the Lang::Exception family.
//
// LANG_LOCATION is the location of the place where it is written, for the untraced form
//     throw Win32::Exception(GetLastError(), LANG_LOCATION);
#pragma once

#include "Lang/Diagnostics.h"
#include "Lang/Exception.h"
#include "Lang/Location.h"

#include <string>
#include <type_traits>

namespace Lang::Private {

// The trace line of a throw site: location, ": Throwing ", the expression, CR LF.
std::string throwLine(const Location& location, const char* expression);

// Writes the trace line.
void traceThrow(const Location& location, const char* expression);

// A copy of the exception with its location set.
template<class E>
std::decay_t<E> located(E&& exception, const Location& location)
{
    static_assert(std::is_base_of_v<Exception, std::decay_t<E>>,
                  "LANG_THROW throws exceptions of the Lang::Exception family");
    std::decay_t<E> copy(std::forward<E>(exception));
    static_cast<Exception&>(copy).setLocation(StringArg(location).str());
    return copy;
}

} // namespace Lang::Private

#define LANG_LOCATION (::Lang::Location(__FILE__, __LINE__, __PRETTY_FUNCTION__))

#define LANG_THROW(...)                                                                                                \
    do {                                                                                                               \
        const ::Lang::Location langThrowLocation_(__FILE__, __LINE__, __PRETTY_FUNCTION__);                            \
        ::Lang::Private::traceThrow(langThrowLocation_, #__VA_ARGS__);                                                 \
        throw ::Lang::Private::located(__VA_ARGS__, langThrowLocation_);                                               \
    } while (false)
