// A whole write plan: a raw-program file of five program files of odd lengths (about 1 GiB in
// all) and two zero-outs, and a patch file of six CRC patches, parsed, checked, built and
// written into an image file; against `dd bs=1M ... | md5sum` of the same regions' bytes, region
// by region, in one run.
#include "PlanBench.h"

#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "FileCopyParams.h"
#include "FileHandleAccess.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"

#include "win32/text/Utf8.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Both measurements draw on one Plan, which plan() makes on first use and which stays until the
// process ends. Its constructor writes the program files and the two XML files, and adds a dd
// command to regions for each program or zero-out element it writes, so both sides cover the same
// data. Each benchmark warms the page cache before its timed loop. One side then parses, builds,
// patches and writes the image, the other runs the joined commands in a shell. PrintPlanRatio
// compares the two medians once the runs are over, and the other functions at the end lend the
// same files to other benchmarks.
constexpr int kPrograms = 5;
constexpr int64_t kProgramSize = 205 * (int64_t(1) << 20) + 12345; // odd: the last sector is partial
constexpr int64_t kZeroSectors = 2048;                             // 1 MiB each

struct Plan {
    Plan()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-plan-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        // Copied only after mkdtemp, which replaces the X's in the pattern's own buffer.
        folder = pattern;
        image = folder + "/image.bin";
        // This stream and the patch stream are locals, so both files are flushed and closed when
        // the constructor ends, before plan() hands the object out.
        std::ofstream data(folder + "/rawprogram.xml", std::ios::binary);
        data << "<?xml version=\"1.0\" ?>\n<data>\n";
        // The regions follow one another without gaps from here on, so sectors 1 and 2, which the
        // patches write to, stay outside them.
        int64_t sector = 34;
        uint32_t x = 1;
        std::vector<char> block(1 << 20);
        for (int i = 0; i < kPrograms; ++i) {
            const std::string name = "program_" + std::to_string(i) + ".bin";
            const std::string path = folder + "/" + name;
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            for (int64_t done = 0; done < kProgramSize;) {
                for (char& c : block) {
                    // Unsigned arithmetic wraps, and x runs on from file to file, so the files
                    // differ from one another. The byte is taken from bits 23 to 30: the first x
                    // is 1103527590, which gives 0x83.
                    x = x * 1103515245u + 12345;
                    c = char(x >> 23);
                }
                // 205 full blocks, then a last part of 12345 bytes.
                const size_t part = size_t(std::min<int64_t>(int64_t(block.size()), kProgramSize - done));
                if (::write(fd, block.data(), part) != ssize_t(part)) {
                    std::abort();
                }
                done += int64_t(part);
            }
            ::close(fd);
            // Rounded up to whole sectors: 214970425 bytes make 419865 sectors, the last holding
            // 57 bytes. The first program starts at sector 34, so the second starts at 419899.
            const int64_t sectors = (kProgramSize + 511) / 512;
            data << "  <program filename=\"" << name << "\" file_sector_offset=\"0\" num_partition_sectors=\""
                 << sectors << "\" start_sector=\"" << sector << "\" label=\"p" << i << "\"/>\n";
            regions.push_back("dd if='" + path + "' bs=1M status=none | md5sum > /dev/null");
            sector += sectors;
        }
        for (int i = 0; i < 2; ++i) {
            data << "  <zeroout num_partition_sectors=\"" << kZeroSectors << "\" start_sector=\"" << sector
                 << "\" label=\"z" << i << "\"/>\n";
            regions.push_back("dd if=/dev/zero bs=1M count=" + std::to_string(kZeroSectors / 2048) +
                              " status=none | md5sum > /dev/null");
            sector += kZeroSectors;
        }
        data << "</data>\n";
        // The end of the last region: 34 + 5 * 419865 + 2 * 2048 = 2103455 sectors, or 1076968960
        // bytes.
        deviceSize = sector * 512;

        std::ofstream patches(folder + "/patch.xml", std::ios::binary);
        patches << "<?xml version=\"1.0\" ?>\n<patches>\n";
        for (int i = 0; i < 6; ++i) {
            // The targets alternate between sectors 1 and 2 at offsets that never overlap: patch 3
            // goes to sector 2, byte 12. The CRC ranges start at sectors 34 to 5034, inside the
            // first program.
            patches << "  <patch filename=\"DISK\" start_sector=\"" << 1 + i % 2 << "\" byte_offset=\"" << 4 * i
                    << "\" size_in_bytes=\"4\" value=\"CRC32(" << 34 + i * 1000 << ",16384)\" what=\"crc " << i
                    << "\"/>\n";
        }
        patches << "</patches>\n";
        warm();
    }
    ~Plan()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Reads the inputs once, so that both measurements start with them in the page cache.
    void warm() const
    {
        // The wildcard stands outside the quotes so that the shell expands it, while the folder's
        // name stays quoted.
        if (std::system(("cat '" + folder + "'/program_*.bin > /dev/null").c_str()) != 0) {
            std::abort();
        }
    }
    std::string folder, image;
    std::vector<std::string> regions; // one dd | md5sum command per region
    int64_t deviceSize = 0;
};

Plan& plan()
{
    static Plan instance;
    return instance;
}

// Turns an exception from the parse or from the check after it into false, so that the benchmark
// can report it and stop.
bool parse(CElemStoreRoot& root, const std::string& path)
{
    try {
        CParsePartitionDef walker;
        root.Parse(walker, platform::fromUtf8(path));
        CElemStoreVisitorCheck check;
        root.Visit(check, 0);
        return true;
    } catch (...) {
        return false;
    }
}

void PlanParseCheckBuildWrite(benchmark::State& state)
{
    Plan& p = plan();
    // Done before the timed loop, so that reading the files in from disk is not measured.
    p.warm();
    const std::u16string folder = platform::fromUtf8(p.folder + "/");
    for (auto _ : state) {
        CElemStoreRoot data;
        CElemStoreRoot patches;
        if (!parse(data, p.folder + "/rawprogram.xml") || !parse(patches, p.folder + "/patch.xml")) {
            state.SkipWithError("parse failed");
            break;
        }
        std::vector<std::unique_ptr<CPhysicalPartition>> built;
        data.Build(built);
        // The patches are applied before Write, and at() throws if Build left the vector empty, so
        // built[0] below is there.
        patches.Patch(*built.at(0));
        CFileHandleAccess image;
        // OPEN_ALWAYS creates the image the first time and opens the existing one without
        // truncating it in later repetitions.
        if (!image.Open(platform::fromUtf8(p.image), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                        FILE_FLAG_OVERLAPPED)) {
            state.SkipWithError("no image");
            break;
        }
        CFileCopyParams context({folder}, nullptr, p.deviceSize);
        if (!built[0]->Write(image, context)) {
            state.SkipWithError("write failed");
            break;
        }
    }
}

void PlanRegionsDdIntoMd5sum(benchmark::State& state)
{
    Plan& p = plan();
    p.warm();
    std::string command;
    for (const std::string& region : p.regions) {
        // Every region's command is followed by "&&", so the regions run one after another in a
        // single shell; the final "true" completes the chain.
        command += region + " && ";
    }
    command += "true";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd | md5sum failed");
            break;
        }
    }
}

BENCHMARK(PlanParseCheckBuildWrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// The work is done in child processes, whose CPU time is not this thread's, so real time is what
// counts. One iteration is one pass over all regions.
BENCHMARK(PlanRegionsDdIntoMd5sum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

} // namespace

// The reference stays good until the static plan is destroyed at exit.
const std::string& PlanFolder()
{
    return plan().folder;
}

int64_t PlanDeviceSize()
{
    return plan().deviceSize;
}

void WarmPlan()
{
    plan().warm();
}

void PrintPlanRatio(const std::map<std::string, double>& median)
{
    const auto ours = median.find("PlanParseCheckBuildWrite");
    const auto dd = median.find("PlanRegionsDdIntoMd5sum");
    // A median can be missing, for example when a filter left its benchmark out; then nothing is
    // printed. The test for zero guards the division below, where 400 ms against 500 ms for dd
    // prints 1.25.
    if (ours == median.end() || dd == median.end() || ours->second <= 0) {
        return;
    }
    std::printf("whole plan %.0f ms, dd | md5sum of its regions %.0f ms\n", ours->second, dd->second);
    // As the other ratios: ours as a rate against theirs, 1 when equal, higher is faster.
    std::printf("whole plan / dd | md5sum of its regions (rates from medians): %.2f\n", dd->second / ours->second);
}
