// One request/response exchange of a 16-byte packet through the phone component (over the
// serial-port component, on a pseudo-terminal whose master a simulated phone answers), against
// a raw ping-pong of the same framed bytes on the same pseudo-terminal pair (write on the slave,
// an echo on the master, read the bytes back). Both run in one program, in a state root of its
// own; the ratio of the medians is printed at the end.
#include "MedianCollector.h"

#include "packet/ComponentLibrary.h"
#include "packet/Frame.h"
#include "phonesim/SimulatedPhone.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/PhoneInterfaces.h"
#include "contract/TovikServerLib.h"
#include "win32/process/Root.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// main makes a temporary state root, starts COM and registers the two component libraries before
// any benchmark runs. Both benchmarks then use the one pseudo-terminal from pair(), in turn. In
// the first, a request goes through the phone and port components to the slave, and a simulated
// phone on the master sends it back. In the second, a thread echoes the framed bytes on the
// master. Each has to stop its answering side before it ends, since two readers on the same master
// would take each other's bytes.
constexpr uint8_t echoCommand = 0x42;

Bytes request()
{
    // The command byte, then fifteen bytes of 0x5A.
    Bytes bytes(16, 0x5A);
    bytes[0] = echoCommand;
    return bytes;
}

using Com::query;

// Null when the ProgID is unknown or the object cannot be created; the caller tests for it.
Com::Ref<ITovikComponent> create(const char16_t* progId)
{
    CLSID clsid{};
    Com::Ref<ITovikComponent> component;
    if (CLSIDFromProgID(progId, &clsid) == S_OK) {
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, COM_IID_OUT(&component));
    }
    return component;
}

// The pair both benchmarks use.
Zelk::Outside::PseudoTerminal& pair()
{
    // Opened on first use and kept for all repetitions, so neither benchmark opens a pair of its
    // own.
    static Zelk::Outside::PseudoTerminal pty = Zelk::Outside::PseudoTerminal::open();
    return pty;
}

void ThroughThePhoneComponent(benchmark::State& state)
{
    Zelk::Outside::SimulatedPhone phone(Zelk::Outside::SimulatedPhone::Identity{});
    // The handler returns the request unchanged, so the response carries the same 16 bytes back.
    phone.setHandler(1, echoCommand, [](const Bytes& r) { return std::optional<Bytes>(r); });
    // The phone gets a duplicate, so pair() keeps its own master descriptor for the next
    // repetition.
    phone.serve(::dup(pair().master.get()));
    // COM7 has to be linked to the slave before PortOpen asks for it by name.
    Zelk::Outside::linkComPort(platform::stateRoot(), "COM7", pair().slavePath, "Brevanta USB Diag Port", true);
    const auto port = create(u"Brevanta.TovikSerialPort.1");
    const auto phoneComponent = create(u"Brevanta.TovikPhone.1");
    Com::OwnedBstr name(SysAllocString(u"COM7"));
    // The order matters: null references are ruled out before they are queried, and the port is
    // open before the phone component connects to it.
    if (!port || !phoneComponent || query<ITovikPort>(port.get())->PortOpen(name.get()) != S_OK ||
        query<ITovikPhone>(phoneComponent.get())->ConnectToPort(port.get()) != S_OK) {
        state.SkipWithError("components not available");
        return;
    }
    const auto transport = query<IPacketTransport>(phoneComponent.get());
    const Bytes bytes = request();
    BYTE response[64];
    for (auto _ : state) {
        // Passed by address, so it is set to the buffer's 64 bytes again for each call.
        ULONG length = sizeof response;
        if (transport->SendPacket(static_cast<ULONG>(bytes.size()), bytes.data(), 1, 0, 5000, &length, response) !=
            S_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    // Taken down from the top: the phone component, the port it uses, then the simulated phone at
    // the far end.
    phoneComponent->Stop();
    port->Stop();
    phone.hangUp();
}

void RawPingPong(benchmark::State& state)
{
    const int slave = ::open(pair().slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode turns off echo, line buffering and character translation. Otherwise the frame's
    // bytes could be altered, or held back until a newline came.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        uint8_t buffer[4096];
        while (!done) {
            // The timeout lets the thread look at done about every 100 ms even when no bytes
            // arrive; a plain blocking read could keep join waiting forever.
            pollfd p{pair().master.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = ::read(pair().master.get(), buffer, sizeof buffer);
            if (n > 0) {
                [[maybe_unused]] const ssize_t w = ::write(pair().master.get(), buffer, static_cast<size_t>(n));
            }
        }
    });
    const Bytes frame = Zelk::Outside::encodeFrame(1, 1, request());
    Bytes back(frame.size());
    for (auto _ : state) {
        if (::write(slave, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        // A terminal may deliver the frame in pieces, so each read continues where the last one
        // stopped: after 10 bytes of a 24-byte frame it asks for the other 14.
        while (got < frame.size()) {
            const ssize_t n = ::read(slave, back.data() + got, back.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    // Set before join, as the thread ends only on this flag. It uses locals by reference, so it
    // must be finished before they go.
    done = true;
    echo.join();
    ::close(slave);
}

// Real time, since the exchange is answered by another thread while this one waits.
BENCHMARK(ThroughThePhoneComponent)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(RawPingPong)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char folder[] = "/tmp/zelk-ports-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 1;
    }
    ::setenv("ZELK_ROOT", folder, 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Stays 1 unless both libraries register and both medians are there.
    int result = 1;
    if (Zelk::Outside::registerLibraryFile(ZELK_SERIALPORT_LIBRARY, true) == S_OK &&
        Zelk::Outside::registerLibraryFile(ZELK_PHONE_LIBRARY, true) == S_OK) {
        const std::map<std::string, double> median = runForMedians(argc, argv);
        const auto component = median.find("ThroughThePhoneComponent");
        const auto raw = median.find("RawPingPong");
        if (component != median.end() && raw != median.end() && raw->second > 0) {
            // The medians are nanoseconds per exchange: 50000 and 10000 would print 20000 and
            // 100000 exchanges per second and a time ratio of 5.00.
            std::printf("exchanges per second: phone component %.0f, raw ping-pong %.0f; time ratio %.2f\n",
                        1e9 / component->second, 1e9 / raw->second, component->second / raw->second);
            result = 0;
        }
    }
    CoUninitialize();
    std::error_code ec;
    // With an error_code a failed removal neither throws nor changes the exit code.
    std::filesystem::remove_all(folder, ec);
    return result;
}
