// Type names as the library prints them: "class App::Property", "class CMobileId *",
// "int", "unsigned __int64", "wchar_t", "enum Lang::Atom::Type".
#pragma once

#include <string>
#include <type_traits>
#include <typeinfo>

namespace Lang::Platform {

// The name of the type that a type_info describes. Class and enumeration types both read
// "class ..." here (the run-time information does not tell them apart); typeName<T>() knows.
std::string typeName(const std::type_info& type);

template<class T>
std::string typeName()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_pointer_t<U>;
        std::string inner = typeName<P>();
        if constexpr (std::is_const_v<P>) {
            inner += " const";
        }
        if constexpr (std::is_volatile_v<P>) {
            inner += " volatile";
        }
        return inner + " *";
    } else if constexpr (std::is_enum_v<U>) {
        return "enum " + typeName(typeid(U)).substr(6);
    } else if constexpr (std::is_union_v<U>) {
        return "union " + typeName(typeid(U)).substr(6);
    } else {
        return typeName(typeid(U));
    }
}

} // namespace Lang::Platform
