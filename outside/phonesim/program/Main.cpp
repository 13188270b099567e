// ZelkPhoneSim: one simulated phone on a new pseudo-terminal, linked as a COM port of the
// directory source under the state root, until Ctrl-C, SIGTERM or SIGHUP (its terminal closed);
// the link goes with it. An argument that is not UTF-8 is refused (status 2): the COM name and
// the description are read as UTF-8 by the programs that see the port.
//
//     ZelkPhoneSim [COMn] [--mode diagnostic|download] [--esn HEX] [--model N] [--description TEXT]
#include "phonesim/SimulatedPhone.h"

#include "win32/Arguments.h"
#include "win32/ConsoleControl.h"
#include "win32/Root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ZelkPhoneSim [COMn] [--mode diagnostic|download] [--esn HEX] [--model N] "
                         "[--description TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using Zelk::Outside::SimulatedPhone;
    std::string comName = "COM7";
    std::string description = "Brevanta USB Diag Port";
    SimulatedPhone::Identity identity;
    platform::ignoreBrokenPipes();
    if (platform::refuseNonUtf8Arguments("ZelkPhoneSim", argc, argv)) {
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--mode" && hasValue) {
            const std::string mode = argv[++i];
            if (mode == "diagnostic") {
                identity.mode = modeDiagnostic;
            } else if (mode == "download") {
                identity.mode = modeDownload;
            } else {
                return usage();
            }
        } else if (arg == "--esn" && hasValue) {
            identity.esn = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
        } else if (arg == "--model" && hasValue) {
            identity.model = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--description" && hasValue) {
            description = argv[++i];
        } else if (arg.rfind("COM", 0) == 0 && arg.size() > 3) {
            comName = arg;
        } else {
            return usage();
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // before any thread starts
    try {
        const std::string root = platform::stateRoot();
        Zelk::Outside::PseudoTerminal pty = Zelk::Outside::PseudoTerminal::open();
        SimulatedPhone phone(identity);
        Zelk::Outside::linkComPort(root, comName, pty.slavePath, description, true);
        phone.serve(pty.master);
        pty.master = -1; // the phone's now
        std::printf("%s -> %s (ESN %08X, model %d, %s)\n", comName.c_str(), pty.slavePath.c_str(), identity.esn,
                    identity.model, identity.mode == modeDownload ? "download" : "diagnostic");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        Zelk::Outside::unlinkComPort(root, comName);
        phone.hangUp();
        pty.close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZelkPhoneSim: %s\n", e.what());
        return 1;
    }
    return 0;
}
