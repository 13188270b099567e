/*
 * The constructors save the variable's old value and the destructor restores it, so nested scopes
 * of one variable must end in reverse order.
 */
#include "testing/ScopedEnv.h"

#include <cstdlib>
#include <utility>

namespace ZelkTest {

// Delegates first, so the old value is saved before it is overwritten.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name))
{
    ::setenv(this->name.c_str(), value.c_str(), 1);
}

ScopedEnv::ScopedEnv(std::string name) : name(std::move(name))
{
    if (const char* old = std::getenv(this->name.c_str())) {
        previous = old;
    }
    ::unsetenv(this->name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (previous) {
        ::setenv(name.c_str(), previous->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace ZelkTest
