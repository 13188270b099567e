// The location of a throw site: "file(line) : qualified-function".
//
// The file is the source file's path relative to the source root (as the compiler names
// it: "foundation/core/App/Property.cpp"); the function is the qualified name of the
// enclosing function, without return type and parameters, with the arguments of an
// enclosing class template filled in ("Rc::Pointer<App::Property>::operator->").
// LANG_LOCATION (Lang/Throw.h) builds one at the place where it is written.
#pragma once

#include <string>
#include <string_view>

namespace Lang {

class Location {
public:
    // file: __FILE__; prettyFunction: __PRETTY_FUNCTION__ (or any function name text).
    Location(const char* file, int line, const char* prettyFunction);

    const std::string& text() const { return m_text; }
    const char* c_str() const { return m_text.c_str(); }
    operator const std::string&() const { return m_text; }

    // The parts, for tests and for callers that build a location of their own.
    static std::string_view relativeFile(std::string_view file);
    static std::string functionName(std::string_view prettyFunction);

private:
    std::string m_text;
};

} // namespace Lang
