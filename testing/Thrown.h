// What a call throws, for the tests of failures.
//
//   EXPECT_EQ(ZelkTest::messageOf([&] { p->getPropertyByPos(4); }), "pos (4) out of range");
//   EXPECT_EQ(ZelkTest::messageOf<std::range_error>([&] { decode(bytes); }), "...");
//   const ZelkTest::Thrown t = ZelkTest::thrown([&] { file.open(path); });
//   if (const auto* e = t.as<Win32::Exception>()) { ... e->getCode() ... }
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ZelkTest {

// The text that stands for "the call returned".
inline constexpr const char* nothingThrown = "(nothing thrown)";

// The message of the E that the call throws, or nothingThrown when it returns. Anything else
// it throws goes on to the test, which then fails.
template<class E = std::exception, class Call>
std::string messageOf(Call&& call)
{
    try {
        std::forward<Call>(call)();
    } catch (const E& e) {
        return e.what();
    }
    return nothingThrown;
}

// Whatever a call threw (or that it returned), kept for a look at its kind and its fields.
class Thrown {
public:
    explicit Thrown(std::exception_ptr exception = nullptr) : exception(std::move(exception)) {}

    bool nothing() const { return !exception; }

    // The message of a standard exception, nothingThrown when the call returned, and
    // "(not a standard exception)" for anything else.
    std::string message() const
    {
        if (!exception) {
            return nothingThrown;
        }
        const auto* e = as<std::exception>();
        return e ? e->what() : "(not a standard exception)";
    }

    // The exception when it is an E, else null. It lives as long as this object: a rethrown
    // exception is the object the pointer holds, not a copy.
    template<class E>
    const E* as() const
    {
        if (exception) {
            try {
                std::rethrow_exception(exception);
            } catch (const E& e) {
                return &e;
            } catch (...) {
            }
        }
        return nullptr;
    }

private:
    std::exception_ptr exception;
};

template<class Call>
Thrown thrown(Call&& call)
{
    try {
        std::forward<Call>(call)();
    } catch (...) {
        return Thrown(std::current_exception());
    }
    return Thrown();
}

} // namespace ZelkTest
