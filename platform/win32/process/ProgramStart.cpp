/*
 * Turns failures at start-up and in a program's body into a line on standard error, headed by the
 * program's name, and into a result that main can act on. It also recognises the switches that ask
 * for usage.
 */
#include "win32/process/ProgramStart.h"

#include "win32/process/Root.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemMessage.h"

#include <cstdio>
#include <exception>
#include <string>

namespace platform {

bool startInStateRoot(const char* program)
{
    const std::string problem = prepareStateRoot();
    if (problem.empty()) {
        return true;
    }
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return false;
}

int guardedMain(const char* program, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, withoutLineBreak(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "%s: ended by an exception that is not a standard one\n", program);
    }
    return 1;
}

bool isHelpSwitch(std::string_view argument)
{
    // Tested whole, because taking one dash off "--help" leaves "-help", which matches none of the
    // names below.
    if (sameAsciiName(argument, "--help")) {
        return true;
    }
    // The size test comes first: it keeps argument[0] valid for an empty text and refuses a lone
    // "-" or "/".
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
        return false;
    }
    const std::string_view name = argument.substr(1);
    return name == "?" || sameAsciiName(name, "h") || sameAsciiName(name, "help");
}

} // namespace platform
