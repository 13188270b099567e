// The batch device write end to end: `ZelkEmmcFlash -i <image> -w <disk>` as a process
// connected to the server this benchmark serves, against `dd bs=1M conv=fsync` of the same image
// onto the same target, in the same run. Both flush what they wrote before they end. Three
// images: a dense one of 512 MiB, a sparse one of 8 GiB holding 100 MiB of data in 25 pieces (as
// the image build leaves them), each onto a removable stand-in disk of a disk tree (a file of the
// image's size) and, where one can be attached, onto a loop device; and a small one of 1 MiB
// onto the dense loop device, whose write is mostly the program's start-up. The sparse targets
// hold other bytes before the first write; after the last, the bench compares each with the
// image over its whole size (`cmp`), as dd leaves it.
#include "PatternFile.h"
#include "ProgramBench.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int64_t imageSize = int64_t(512) << 20;
constexpr int64_t sparseSize = int64_t(8) << 30;
constexpr int64_t MiB = int64_t(1) << 20;
constexpr int sparsePieces = 25; // of 4 MiB each, 100 MiB in all

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Writes text into a new file.
void writeText(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// The loop device attached to a file, or an empty name.
std::string attachLoop(const std::string& file)
{
    std::string loop;
    if (FILE* pipe = ::popen(("losetup -f --show '" + file + "' 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe)) {
            loop = std::string(line).substr(0, std::string(line).find_first_of("\n "));
        }
        ::pclose(pipe);
    }
    return loop;
}

// The images, a disk tree with two removable stand-in disks (sdx of the dense image's size, sdy
// of the sparse one's) under the server's root, and loop devices on files of those sizes where
// they can be attached.
struct Targets {
    Targets()
    {
        root = ProgramServerRoot();
        folder = root + "/bench";
        std::filesystem::create_directories(folder);
        image = folder + "/image.bin";
        WritePatternFile(image, imageSize, 7);
        small = folder + "/small.bin";
        WritePatternFile(small, int64_t(1) << 20, 11);
        sparse = folder + "/sparse.bin";
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, sparseSize) != 0) {
            std::abort();
        }
        ::close(fd);
        for (int i = 0; i < sparsePieces; ++i) {
            // 4 MiB of the dense image at every 320 MiB and a bit.
            const int64_t at = i * 320 * MiB + i * 4096;
            if (!shell("dd if='" + image + "' of='" + sparse + "' bs=1M count=4 skip=" + std::to_string(i) +
                       " oflag=seek_bytes seek=" + std::to_string(at) + " conv=notrunc status=none")) {
                std::abort();
            }
        }
        const std::string tree = folder + "/disks";
        std::filesystem::create_directories(tree + "/sys/block");
        std::filesystem::create_directories(tree + "/dev");
        std::filesystem::create_directories(tree + "/proc/self");
        writeText(tree + "/proc/self/mountinfo", "");
        writeText(tree + "/proc/swaps", "Filename Type Size Used Priority\n");
        // The tree's shape: USB disks, removable, of the images' sizes (in 512-byte units).
        int host = 9;
        for (const auto& [name, size, numbers] :
             {std::tuple{"sdx", imageSize, "8:368"}, std::tuple{"sdy", sparseSize, "8:384"}}) {
            const std::string hostName = "host" + std::to_string(host) + "/" + std::to_string(host) + ":0:0:0";
            const std::string device = tree + "/sys/devices/usb1/1-" + std::to_string(host) + "/" + hostName;
            const std::string block = device + "/block/" + name;
            std::filesystem::create_directories(block + "/queue");
            std::filesystem::create_directories(block + "/holders");
            writeText(block + "/size", std::to_string(size / 512) + "\n");
            writeText(block + "/dev", std::string(numbers) + "\n");
            writeText(block + "/ro", "0\n");
            writeText(block + "/removable", "1\n");
            writeText(block + "/queue/logical_block_size", "512\n");
            writeText(device + "/vendor", "Bench\n");
            writeText(device + "/model", "Disk\n");
            std::filesystem::create_symlink("../..", block + "/device");
            std::filesystem::create_symlink("../devices/usb1/1-" + std::to_string(host) + "/" + hostName + "/block/" +
                                                name,
                                            tree + "/sys/block/" + name);
            ++host;
        }
        standIn = tree + "/dev/sdx";
        sparseStandIn = tree + "/dev/sdy";
        if (!shell("cp '" + image + "' '" + standIn + "'") || !fillOtherBytes(sparseStandIn)) {
            std::abort();
        }
        offTree = folder + "/disks.off";
        std::filesystem::rename(tree, offTree);
        treeIn = root + "/disks";

        if (::geteuid() == 0 && shell("cp '" + image + "' '" + folder + "/backing.bin'")) {
            loop = attachLoop(folder + "/backing.bin");
            const std::string sparseBacking = folder + "/sparse-backing.bin";
            if (shell("truncate -s " + std::to_string(sparseSize) + " '" + sparseBacking + "'") &&
                fillOtherBytes(sparseBacking)) {
                sparseLoop = attachLoop(sparseBacking);
            }
        }
    }
    ~Targets()
    {
        for (const std::string& device : {loop, sparseLoop}) {
            if (!device.empty()) {
                shell("losetup -d " + device + " >/dev/null 2>&1");
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove_all(treeIn, ignored);
    }
    // Fills a target of the sparse image's size with the dense image's bytes, again and again.
    bool fillOtherBytes(const std::string& target) const
    {
        for (int64_t at = 0; at < sparseSize; at += imageSize) {
            if (!shell("dd if='" + image + "' of='" + target +
                       "' bs=1M conv=notrunc status=none oflag=seek_bytes seek=" + std::to_string(at))) {
                return false;
            }
        }
        return shell("sync");
    }
    // The tree serves while a stand-in is measured; the machine's disks otherwise.
    void useTree(bool on)
    {
        std::error_code ignored;
        if (on) {
            std::filesystem::rename(offTree, treeIn, ignored);
        } else {
            std::filesystem::rename(treeIn, offTree, ignored);
        }
    }
    std::string root, folder, image, small, sparse, standIn, sparseStandIn, offTree, treeIn, loop, sparseLoop;
};

Targets& targets()
{
    static Targets instance;
    return instance;
}

std::string program(const std::string& source, const std::string& target)
{
    return std::string("'") + ZELK_EMMCFLASH_PROGRAM + "' -i '" + source + "' -w '" + target + "' 2>/dev/null";
}

std::string dd(const std::string& source, const std::string& target)
{
    return "dd if='" + source + "' of='" + target + "' bs=1M conv=fsync,notrunc status=none";
}

// Writes source onto target with the program (ours) or dd; a stand-in target is a node of the
// tree, which then serves.
void writeWith(benchmark::State& state, bool ours, const std::string& source, const std::string& target, int64_t size,
               bool tree)
{
    Targets& t = targets();
    if (target.empty()) {
        state.SkipWithError("no loop device can be attached here");
        return;
    }
    const std::string command = ours ? program(source, target) : dd(source, target);
    t.useTree(tree);
    shell("cat '" + source + "' > /dev/null");
    for (auto _ : state) {
        if (!shell(command)) {
            state.SkipWithError("the write failed");
            break;
        }
    }
    t.useTree(false);
    state.SetBytesProcessed(state.iterations() * size);
}

void DeviceWriteOntoStandIn(benchmark::State& state)
{
    writeWith(state, true, targets().image, targets().treeIn + "/dev/sdx", imageSize, true);
}
void DdOntoStandIn(benchmark::State& state)
{
    writeWith(state, false, targets().image, targets().treeIn + "/dev/sdx", imageSize, true);
}
void DeviceWriteOntoLoop(benchmark::State& state)
{
    writeWith(state, true, targets().image, targets().loop, imageSize, false);
}
void DdOntoLoop(benchmark::State& state)
{
    writeWith(state, false, targets().image, targets().loop, imageSize, false);
}
void SmallDeviceWriteOntoLoop(benchmark::State& state)
{
    writeWith(state, true, targets().small, targets().loop, int64_t(1) << 20, false);
}
void SmallDdOntoLoop(benchmark::State& state)
{
    writeWith(state, false, targets().small, targets().loop, int64_t(1) << 20, false);
}
// dd first, so that the program's write is the last one each target sees before the comparison.
void SparseDdOntoStandIn(benchmark::State& state)
{
    writeWith(state, false, targets().sparse, targets().treeIn + "/dev/sdy", sparseSize, true);
}
void SparseDeviceWriteOntoStandIn(benchmark::State& state)
{
    writeWith(state, true, targets().sparse, targets().treeIn + "/dev/sdy", sparseSize, true);
}
void SparseDdOntoLoop(benchmark::State& state)
{
    writeWith(state, false, targets().sparse, targets().sparseLoop, sparseSize, false);
}
void SparseDeviceWriteOntoLoop(benchmark::State& state)
{
    writeWith(state, true, targets().sparse, targets().sparseLoop, sparseSize, false);
}

BENCHMARK(DeviceWriteOntoStandIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(DdOntoStandIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(DeviceWriteOntoLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(DdOntoLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(SmallDeviceWriteOntoLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(SmallDdOntoLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(SparseDdOntoStandIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(SparseDeviceWriteOntoStandIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(SparseDdOntoLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(SparseDeviceWriteOntoLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

int ServeDeviceTargets()
{
    Targets& t = targets();
    std::printf("ZELK_ROOT=%s\nimage=%s\nsmall=%s\nsparse=%s\ntree=%s\ntreeOff=%s\nloop=%s\nsparseLoop=%s\n",
                t.root.c_str(), t.image.c_str(), t.small.c_str(), t.sparse.c_str(), t.treeIn.c_str(), t.offTree.c_str(),
                t.loop.c_str(), t.sparseLoop.c_str());
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    t.useTree(false);
    return 0;
}

void PrintDeviceWriteRatios(const std::map<std::string, double>& median)
{
    if (const auto ours = median.find("SmallDeviceWriteOntoLoop"), dd = median.find("SmallDdOntoLoop");
        ours != median.end() && dd != median.end()) {
        std::printf("1 MiB device write onto Loop %.0f ms, dd bs=1M conv=fsync %.0f ms: %.0f ms beyond dd's (medians; "
                    "mostly the program's start-up)\n",
                    ours->second, dd->second, ours->second - dd->second);
    }
    for (const char* kind : {"", "Sparse"}) {
        for (const char* target : {"StandIn", "Loop"}) {
            const auto ours = median.find(std::string(kind) + "DeviceWriteOnto" + target);
            const auto dd = median.find(std::string(kind) + "DdOnto" + target);
            if (ours == median.end() || dd == median.end() || ours->second <= 0) {
                continue;
            }
            std::printf("%s device write onto %s %.0f ms, dd bs=1M conv=fsync %.0f ms; device write / dd (rates from "
                        "medians): %.2f\n",
                        *kind ? "sparse 8 GiB" : "dense 512 MiB", target, ours->second, dd->second,
                        dd->second / ours->second);
        }
    }
    // The sparse targets as the program's write left them, against the image.
    const bool standIn = median.count("SparseDeviceWriteOntoStandIn") > 0;
    const bool loop = median.count("SparseDeviceWriteOntoLoop") > 0;
    if (!standIn && !loop) {
        return;
    }
    Targets& t = targets();
    if (standIn) {
        std::printf("sparse image onto the stand-in, cmp over the whole disk: %s\n",
                    shell("cmp -s '" + t.sparse + "' '" + t.offTree + "/dev/sdy'") ? "identical" : "DIFFERENT");
    }
    if (loop) {
        std::printf("sparse image onto the loop device, cmp over the whole device: %s\n",
                    shell("cmp -s '" + t.sparse + "' " + t.sparseLoop) ? "identical" : "DIFFERENT");
    }
}
