#include "Platform/TypeName.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string_view>

namespace Lang::Platform {
namespace {

// The fundamental types, by their mangled code. Windows spells the 64-bit integers
// "__int64"; on Linux they are long (our code never names long itself) or long long.
const char* fundamental(std::string_view code)
{
    struct Entry {
        std::string_view code;
        const char* name;
    };
    static constexpr Entry table[] = {
        {"v", "void"},
        {"b", "bool"},
        {"c", "char"},
        {"a", "signed char"},
        {"h", "unsigned char"},
        {"s", "short"},
        {"t", "unsigned short"},
        {"i", "int"},
        {"j", "unsigned int"},
        {"l", "__int64"},
        {"m", "unsigned __int64"},
        {"x", "__int64"},
        {"y", "unsigned __int64"},
        {"f", "float"},
        {"d", "double"},
        {"e", "long double"},
        {"w", "wchar_t"},
        {"Ds", "char16_t"},
        {"Di", "char32_t"},
        {"Du", "char8_t"},
        {"Dn", "std::nullptr_t"},
    };
    for (const Entry& e : table) {
        if (e.code == code) {
            return e.name;
        }
    }
    return nullptr;
}

std::string demangle(const char* mangled)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}

std::string spell(std::string_view mangled)
{
    if (const char* name = fundamental(mangled)) {
        return name;
    }
    if (!mangled.empty() && mangled.front() == 'P') {
        return spell(mangled.substr(1)) + " *";
    }
    if (!mangled.empty() && (mangled.front() == 'K' || mangled.front() == 'V')) {
        // cv-qualifiers: "K" const, "V" volatile, "VK" both.
        std::string_view rest = mangled.substr(1);
        std::string quals = mangled.front() == 'K' ? " const" : " volatile";
        if (mangled.front() == 'V' && !rest.empty() && rest.front() == 'K') {
            rest.remove_prefix(1);
            quals = " const volatile";
        }
        return spell(rest) + quals;
    }
    std::string name = demangle(std::string(mangled).c_str());
    // A class (or enumeration) name starts with a digit (its length), "N" (nested), "S"
    // (a std:: abbreviation) or "Z" (local).
    char first = mangled.empty() ? '\0' : mangled.front();
    if ((first >= '0' && first <= '9') || first == 'N' || first == 'S' || first == 'Z') {
        return "class " + name;
    }
    return name;
}

} // namespace

std::string typeName(const std::type_info& type)
{
    const char* mangled = type.name();
    if (!mangled) {
        return std::string();
    }
    if (*mangled == '*') {
        ++mangled; // a local type's name may carry a leading '*'
    }
    return spell(mangled);
}

} // namespace Lang::Platform
