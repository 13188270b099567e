// ZelkPhoneSim: one simulated phone on a new pseudo-terminal, linked as a COM port of the
// directory source under the state root, until Ctrl-C, SIGTERM or SIGHUP (its terminal closed);
// the link goes with it. An argument that is not UTF-8 is refused (status 2): the COM name and
// the description are read as UTF-8 by the programs that see the port.
//
//     ZelkPhoneSim [COMn] [--mode diagnostic|download] [--esn HEX] [--model N] [--description TEXT]
#include "phonesim/SimulatedPhone.h"

#include "devices/SerialPorts.h"
#include "win32/Unique.h"
#include "win32/process/Arguments.h"
#include "win32/process/ConsoleControl.h"
#include "win32/process/ProgramStart.h"
#include "win32/process/Root.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

void writeUsage(std::FILE* out)
{
    std::fputs("usage: ZelkPhoneSim [COMn] [--mode diagnostic|download] [--esn HEX] [--model N] "
               "[--description TEXT]\n"
               "  COMn           the port's name: COM and a number from 1, without leading zeros (default COM7)\n"
               "  --mode         the mode the phone starts in (default diagnostic)\n"
               "  --esn HEX      the phone's ESN: 1 to 8 hexadecimal digits (default 12345678)\n"
               "  --model N      the phone's model number, from 0 to 2147483647 (default 4242)\n"
               "  --description  the port's description, which the device monitor matches\n"
               "                 (default \"Brevanta USB Diag Port\")\n"
               "  -h, --help     show this text and end (also -?, /h, /?, in any case)\n"
               "The port is linked in the state root's dev/serial folder until Ctrl-C, SIGTERM or SIGHUP;\n"
               "a port that another running ZelkPhoneSim holds is refused.\n",
               out);
}

// A refusal: what was wrong, then the usage; exit status 2.
int refuse(const std::string& why)
{
    std::fprintf(stderr, "ZelkPhoneSim: %s\n", why.c_str());
    writeUsage(stderr);
    return 2;
}

// A number of at most `maxDigits` digits of the base, nothing else (no sign, no blanks), up to
// `limit`.
std::optional<unsigned long> wholeNumber(const std::string& text, int base, size_t maxDigits, unsigned long limit)
{
    const std::string_view digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (text.empty() || text.size() > maxDigits || text.find_first_not_of(digits) != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, base);
    if (errno != 0 || value > limit) {
        return std::nullopt;
    }
    return value;
}

// The port's name as the programs see it: "COM" (capitals, as the directory source lists it)
// and the number the device monitor accepts; nothing for any other name.
std::optional<std::string> portName(const std::string& text)
{
    if (text.size() < 4 || !platform::devices::comNumber(std::u16string(text.begin(), text.end()))) {
        return std::nullopt;
    }
    return "COM" + text.substr(3);
}

// The port's name held for this process while it runs: a lock on a file of the state root's locks
// folder, which the system lets go however the process ends. Another running simulator of the
// name is refused, with its process id, rather than its link taken over (and removed at this
// one's end while it runs on). Nothing when held, else why not.
std::optional<std::string> holdPort(const std::string& comName, platform::UniqueFd& hold)
{
    const std::string path = platform::stateDir("locks") + "/ZelkPhoneSim." + comName + ".lock";
    hold.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!hold) {
        return "the lock " + path + " cannot be opened: " + std::strerror(errno);
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(hold.get(), F_SETLK, &lock) == 0) {
        return std::nullopt;
    }
    if (errno != EAGAIN && errno != EACCES) {
        return "the lock " + path + " cannot be taken: " + std::strerror(errno);
    }
    struct flock holder = lock;
    const std::string process = ::fcntl(hold.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK
                                    ? " (process " + std::to_string(holder.l_pid) + ")"
                                    : "";
    return comName + " is held by another ZelkPhoneSim" + process + " in the state root " + platform::stateRoot() +
           ": end that one first, or give another port name";
}

} // namespace

int main(int argc, char** argv)
{
    return platform::guardedMain("ZelkPhoneSim", [&] {
        using Zelk::Outside::SimulatedPhone;
        std::string comName = "COM7";
        std::string description = "Brevanta USB Diag Port";
        SimulatedPhone::Identity identity;
        platform::ignoreBrokenPipes();
        if (platform::refuseNonUtf8Arguments("ZelkPhoneSim", argc, argv)) {
            return 2;
        }
        bool named = false;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (platform::isHelpSwitch(arg)) {
                writeUsage(stdout);
                return 0;
            }
            const bool option = arg == "--mode" || arg == "--esn" || arg == "--model" || arg == "--description";
            if (option && i + 1 >= argc) {
                return refuse(arg + " needs a value");
            }
            if (arg == "--mode") {
                const std::string mode = argv[++i];
                if (mode == "diagnostic") {
                    identity.mode = modeDiagnostic;
                } else if (mode == "download") {
                    identity.mode = modeDownload;
                } else {
                    return refuse("--mode \"" + mode + "\" is not a mode: give diagnostic or download");
                }
            } else if (arg == "--esn") {
                std::string text = argv[++i];
                const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
                const std::optional<unsigned long> esn =
                    wholeNumber(prefixed ? text.substr(2) : text, 16, 8, UINT32_MAX);
                if (!esn) {
                    return refuse("--esn \"" + text +
                                  "\" is not an ESN: an ESN is 32 bits, given as 1 to 8 hexadecimal digits "
                                  "(for example 1A2B3C4D)");
                }
                identity.esn = static_cast<uint32_t>(*esn);
            } else if (arg == "--model") {
                const std::string text = argv[++i];
                const std::optional<unsigned long> model = wholeNumber(text, 10, 10, INT32_MAX);
                if (!model) {
                    return refuse("--model \"" + text + "\" is not a model number: give a whole number from 0 to " +
                                  std::to_string(INT32_MAX));
                }
                identity.model = static_cast<int32_t>(*model);
            } else if (arg == "--description") {
                description = argv[++i];
            } else if (!arg.empty() && arg[0] != '-') {
                const std::optional<std::string> name = portName(arg);
                if (!name) {
                    return refuse("\"" + arg +
                                  "\" is not a port name the programs see: give COM and a number from 1, "
                                  "without leading zeros (for example COM7)");
                }
                if (named) {
                    return refuse("one phone, one port name: \"" + comName + "\" and \"" + arg +
                                  "\" were given (start one ZelkPhoneSim for each)");
                }
                named = true;
                comName = *name;
            } else {
                return refuse("unknown option \"" + arg + "\"");
            }
        }
        if (!platform::startInStateRoot("ZelkPhoneSim")) {
            return 1;
        }
        platform::UniqueFd hold;
        if (const std::optional<std::string> refused = holdPort(comName, hold)) {
            std::fprintf(stderr, "ZelkPhoneSim: %s\n", refused->c_str());
            return 1;
        }
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // before any thread starts
        const std::string root = platform::stateRoot();
        Zelk::Outside::PseudoTerminal pty = Zelk::Outside::PseudoTerminal::open();
        SimulatedPhone phone(identity);
        Zelk::Outside::linkComPort(root, comName, pty.slavePath, description, true);
        phone.serve(pty.master.release()); // the phone's now
        std::printf("%s -> %s (ESN %08X, model %d, %s)\n", comName.c_str(), pty.slavePath.c_str(), identity.esn,
                    identity.model, identity.mode == modeDownload ? "download" : "diagnostic");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        Zelk::Outside::unlinkComPort(root, comName);
        phone.hangUp();
        pty.close();
        return 0;
    });
}
