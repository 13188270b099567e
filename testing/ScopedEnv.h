// An environment variable changed for a scope.
#pragma once

#include <optional>
#include <string>

namespace ZelkTest {

// Sets (or removes) an environment variable while the object lives, then puts back what was
// there before: the old value, or no variable.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    // Removes the variable for the scope.
    explicit ScopedEnv(std::string name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

} // namespace ZelkTest
