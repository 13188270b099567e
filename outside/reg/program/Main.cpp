// ZelkReg OPERATION KEY [SWITCHES]: the registry editor of the state root (reg/RegTool.h). An
// argument that is not UTF-8 is refused (exit status 2): names are read as UTF-8.
#include "reg/RegTool.h"

#include "win32/process/Arguments.h"
#include "win32/process/ConsoleControl.h"
#include "win32/process/ProgramStart.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return platform::guardedMain("ZelkReg", [&] {
        platform::ignoreBrokenPipes();
        if (platform::refuseNonUtf8Arguments("ZelkReg", argc, argv)) {
            return 2;
        }
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        if (!Zelk::Reg::asksForUsage(arguments) && !platform::startInStateRoot("ZelkReg")) {
            return 1;
        }
        const Zelk::Reg::Outcome outcome = Zelk::Reg::run(arguments);
        // The result first, then what follows it on standard error, also where both streams go
        // to one place.
        std::fputs(outcome.out.c_str(), stdout);
        const bool written = std::fflush(stdout) == 0;
        std::fputs(outcome.err.c_str(), stderr);
        return written ? outcome.status : 1;
    });
}
