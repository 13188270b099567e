// The batch device write end to end: `ZelkEmmcFlash -i <image> -w <disk>` of a 1 GiB image, as
// a process connected to the server this benchmark serves, onto a stand-in disk of a disk tree
// (a 1 GiB file) and, where one can be attached, onto a loop device; against
// `dd bs=1M conv=fsync` of the same image onto the same target, in the same run. Both flush
// what they wrote before they end.
#include "PatternFile.h"
#include "ProgramBench.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int64_t imageSize = int64_t(1) << 30;

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The image, a disk tree with one removable stand-in disk of the image's size under the
// server's root, and a loop device on a file of that size where one can be attached.
struct Targets {
    Targets()
    {
        root = ProgramServerRoot();
        folder = root + "/bench";
        std::filesystem::create_directories(folder);
        image = folder + "/image.bin";
        WritePatternFile(image, imageSize, 7);
        // The tree's shape: a USB disk, removable, of the image's size (in 512-byte units).
        const std::string tree = folder + "/disks";
        const std::string device = tree + "/sys/devices/usb1/1-1/host9/9:0:0:0";
        const std::string block9 = device + "/block/sdx";
        std::filesystem::create_directories(block9 + "/queue");
        std::filesystem::create_directories(block9 + "/holders");
        std::filesystem::create_directories(tree + "/sys/block");
        std::filesystem::create_directories(tree + "/dev");
        std::filesystem::create_directories(tree + "/proc/self");
        auto write = [](const std::string& path, const std::string& text) {
            if (FILE* f = std::fopen(path.c_str(), "w")) {
                std::fputs(text.c_str(), f);
                std::fclose(f);
            }
        };
        write(block9 + "/size", std::to_string(imageSize / 512) + "\n");
        write(block9 + "/dev", "8:368\n");
        write(block9 + "/ro", "0\n");
        write(block9 + "/removable", "1\n");
        write(block9 + "/queue/logical_block_size", "512\n");
        write(device + "/vendor", "Bench\n");
        write(device + "/model", "Disk\n");
        write(tree + "/proc/self/mountinfo", "");
        write(tree + "/proc/swaps", "Filename Type Size Used Priority\n");
        std::filesystem::create_symlink("../..", block9 + "/device");
        std::filesystem::create_symlink("../devices/usb1/1-1/host9/9:0:0:0/block/sdx", tree + "/sys/block/sdx");
        standIn = tree + "/dev/sdx";
        if (!shell("cp '" + image + "' '" + standIn + "'"))
            std::abort();
        offTree = folder + "/disks.off";
        std::filesystem::rename(tree, offTree);
        treeIn = root + "/disks";

        if (::geteuid() == 0 && shell("cp '" + image + "' '" + folder + "/backing.bin'")) {
            if (FILE* pipe = ::popen(("losetup -f --show '" + folder + "/backing.bin' 2>/dev/null").c_str(), "r")) {
                char line[256] = {};
                if (std::fgets(line, sizeof line, pipe))
                    loop = std::string(line).substr(0, std::string(line).find_first_of("\n "));
                ::pclose(pipe);
            }
        }
    }
    ~Targets()
    {
        if (!loop.empty())
            shell("losetup -d " + loop + " >/dev/null 2>&1");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove_all(treeIn, ignored);
    }
    // The tree serves while a stand-in is measured; the machine's disks otherwise.
    void useTree(bool on)
    {
        std::error_code ignored;
        if (on)
            std::filesystem::rename(offTree, treeIn, ignored);
        else
            std::filesystem::rename(treeIn, offTree, ignored);
    }
    std::string root, folder, image, standIn, offTree, treeIn, loop;
};

Targets& targets()
{
    static Targets instance;
    return instance;
}

void writeWith(benchmark::State& state, const std::string& command, bool tree, bool needsLoop)
{
    Targets& t = targets();
    if (needsLoop && t.loop.empty()) {
        state.SkipWithError("no loop device can be attached here");
        return;
    }
    t.useTree(tree);
    shell("cat '" + t.image + "' > /dev/null");
    for (auto _ : state) {
        if (!shell(command)) {
            state.SkipWithError("the write failed");
            break;
        }
    }
    t.useTree(false);
    state.SetBytesProcessed(state.iterations() * imageSize);
}

std::string program(const std::string& target)
{
    return std::string("'") + ZELK_EMMCFLASH_PROGRAM + "' -i '" + targets().image + "' -w '" + target +
           "' 2>/dev/null";
}

std::string dd(const std::string& target)
{
    return "dd if='" + targets().image + "' of='" + target + "' bs=1M conv=fsync,notrunc status=none";
}

void DeviceWriteOntoStandIn(benchmark::State& state)
{
    writeWith(state, program(targets().treeIn + "/dev/sdx"), true, false);
}
void DdOntoStandIn(benchmark::State& state)
{
    writeWith(state, dd(targets().treeIn + "/dev/sdx"), true, false);
}
void DeviceWriteOntoLoop(benchmark::State& state)
{
    writeWith(state, program(targets().loop), false, true);
}
void DdOntoLoop(benchmark::State& state)
{
    writeWith(state, dd(targets().loop), false, true);
}

BENCHMARK(DeviceWriteOntoStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(DdOntoStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(DeviceWriteOntoLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(DdOntoLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

void PrintDeviceWriteRatios(const std::map<std::string, double>& median)
{
    for (const char* target : {"StandIn", "Loop"}) {
        const auto ours = median.find(std::string("DeviceWriteOnto") + target);
        const auto dd = median.find(std::string("DdOnto") + target);
        if (ours == median.end() || dd == median.end() || ours->second <= 0)
            continue;
        std::printf("device write onto %s %.0f ms, dd bs=1M conv=fsync %.0f ms; device write / dd (rates from "
                    "medians): %.2f\n",
                    target, ours->second, dd->second, dd->second / ours->second);
    }
}
