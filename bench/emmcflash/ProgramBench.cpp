// The program run end to end: `ZelkEmmcFlash -f <image> -x rawprogram.xml -t patch.xml -s 2G -p
// <folder>` on the whole plan's files (PlanBench.cpp), as a process: its start-up, its
// connection to the server (a recording stand-in served by this process), the parse, check,
// build and write, and its console lines (into /dev/null). Against `dd bs=1M ... | md5sum` of
// the same regions, the plan's own baseline, in the same run.
#include "ProgramBench.h"

#include "FakeServer.h"
#include "PlanBench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The server the program connects to, served from this process under a state root of its own.
struct Server {
    Server()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-program-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        root = pattern;
        ::setenv("ZELK_ROOT", root.c_str(), 1);
        server = std::make_unique<EmmcFlashTest::FakeServer>();
        if (FAILED(CoRegisterClassObject(CLSID_TovikServer, static_cast<IClassFactory*>(server.get()),
                                         CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
            std::abort();
        }
    }
    ~Server()
    {
        CoRevokeClassObject(cookie);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    std::unique_ptr<EmmcFlashTest::FakeServer> server;
    DWORD cookie = 0;
};

Server& server()
{
    static Server instance;
    return instance;
}

void ProgramImageBuild(benchmark::State& state)
{
    server();
    WarmPlan();
    const std::string& folder = PlanFolder();
    const std::string command = std::string("'") + ZELK_EMMCFLASH_PROGRAM + "' -f '" + folder + "/program.img' -x '" +
                                folder + "/rawprogram.xml' -t '" + folder + "/patch.xml' -s 2G -p '" + folder +
                                "' > /dev/null";
    if (PlanDeviceSize() > (int64_t(2) << 30)) {
        state.SkipWithError("the plan does not fit 2 GiB");
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
}

BENCHMARK(ProgramImageBuild)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

const std::string& ProgramServerRoot()
{
    return server().root;
}

void PrintProgramRatio(const std::map<std::string, double>& median)
{
    const auto ours = median.find("ProgramImageBuild");
    const auto dd = median.find("PlanRegionsDdIntoMd5sum");
    if (ours == median.end() || dd == median.end() || ours->second <= 0) {
        return;
    }
    std::printf("program run %.0f ms, dd | md5sum of its regions %.0f ms\n", ours->second, dd->second);
    std::printf("program run / dd | md5sum of its regions (rates from medians): %.2f\n", dd->second / ours->second);
}
