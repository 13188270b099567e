// Reading a definition file: a generated raw-program file of 100,000 entries (programs and
// zero-outs, about 20 MB) parsed, checked and built by this program started as a process
// (`--parse <file> <operations>`), against `xmllint --noout` of the same file as a process, in
// one run. `--definition-memory` prints the peak memory (resident set) of such a process for
// three generated definitions of 10 MB: many entries, long values, one element of many
// attributes; the process reports its own (VmHWM, `--parse ... --peak`).
#include "DefinitionBench.h"

#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"

#include "testing/TempFolder.h"
#include "win32/process/ProcessStatus.h"
#include "win32/text/Utf8.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Generates definition files, starts this program again to load them, and compares either the time
// with xmllint's or the memory between file shapes. The expected operation count travels with the
// path on the child's command line, so a child whose plan differs exits non-zero and its
// measurement is dropped. The timed path goes from the two benchmarks through a shared, lazily
// written file to the medians that PrintDefinitionRatio looks up by function name. The memory path
// writes its own files and reads one line back from the child's standard output.
constexpr int kEntries = 100000;

// Writes a raw-program file of program and zero-out entries until it holds `entries` of them
// or `bytes` bytes; the number of entries.
int writeEntries(const std::string& path, int entries, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" ?>\n<data>\n";
    // Entries lie end to end: i = 0 takes 1 sector at 34, i = 1 takes 2 at 35, i = 2 takes 3 at
    // 37, and the zero-out i = 3 takes 4 at 40.
    int64_t sector = 34;
    int i = 0;
    for (; i < entries && size_t(out.tellp()) < bytes; ++i) {
        const int count = 1 + i % 4096;
        if (i % 4 == 3) {
            out << "  <zeroout SECTOR_SIZE_IN_BYTES=\"512\" label=\"zero_" << i << "\" num_partition_sectors=\""
                << count << "\" physical_partition_number=\"0\" start_sector=\"" << sector << "\"/>\n";
        } else {
            out << "  <program SECTOR_SIZE_IN_BYTES=\"512\" file_sector_offset=\"0\" filename=\"image_" << i
                << ".bin\" label=\"part_" << i << "\" num_partition_sectors=\"" << count
                << "\" physical_partition_number=\"0\" size_in_kb=\"" << count / 2 << ".5\" sparse=\"false\" "
                << "start_sector=\"" << sector << "\" readbackverify=\"false\"/>\n";
        }
        sector += count;
    }
    out << "</data>\n";
    return i;
}

struct Definition {
    // The folder must stay declared before path, since members are built in declaration order and
    // path is made from it.
    Definition() : path(folder.native("rawprogram.xml")) { writeEntries(path, kEntries, SIZE_MAX); }
    ZelkTest::TempFolder folder;
    std::string path;
};

// Written at the first call, which comes while a benchmark builds its command, before the timed
// loop. The child never calls it and so does not generate the file again.
Definition& definition()
{
    static Definition instance;
    return instance;
}

// The path is resolved here because /proc/self/exe inside a shell command would name the shell.
// readlink adds no terminator, so the length bounds the string; a failure gives an empty one.
std::string selfPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

void run(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

void DefinitionParseCheckBuild(benchmark::State& state)
{
    run(state, "'" + selfPath() + "' --parse '" + definition().path + "' " + std::to_string(kEntries));
}

void XmllintNoout(benchmark::State& state)
{
    run(state, "xmllint --noout '" + definition().path + "'");
}

// Real time is needed because the work happens in a child process, outside this process's own CPU
// time. One iteration per repetition gives five process runs for the median.
BENCHMARK(DefinitionParseCheckBuild)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(XmllintNoout)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int ParseDefinitionRole(const char* path, int operations, bool printPeak)
{
    CElemStoreRoot root;
    CParsePartitionDef walker;
    try {
        root.Parse(walker, platform::fromUtf8(path));
        CElemStoreVisitorCheck check;
        root.Visit(check, 0);
        std::vector<std::unique_ptr<CPhysicalPartition>> plan;
        root.Build(plan);
        // Every generated entry names physical partition 0 and counts as one operation, so a
        // complete load gives one partition holding exactly `operations`.
        if (plan.size() != 1 || plan[0]->GetOperationCount() != operations) {
            return 1;
        }
        // Its own peak, read before it ends: the parent's count of a child (ru_maxrss) also
        // holds the parent's pages that the forked child carried until its exec.
        if (printPeak) {
            PROCESS_MEMORY_COUNTERS counters{};
            if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
                return 1;
            }
            // DefinitionMemoryRole scans for this exact form and takes the number as bytes.
            std::printf("VmHWM %zu\n", size_t(counters.PeakWorkingSetSize));
        }
        return 0;
    } catch (const CExParsePartition& e) {
        std::fprintf(stderr, "%s\n", platform::toUtf8(e.GetMessage()).c_str());
    } catch (const CExVisitor& e) {
        std::fprintf(stderr, "%s\n", platform::toUtf8(e.m_message).c_str());
    }
    return 1;
}

void PrintDefinitionRatio(const std::map<std::string, double>& median)
{
    const auto ours = median.find("DefinitionParseCheckBuild");
    const auto xmllint = median.find("XmllintNoout");
    // A benchmark filter or a failed run can leave either median out; the last test keeps the
    // division from a zero time.
    if (ours == median.end() || xmllint == median.end() || xmllint->second <= 0) {
        return;
    }
    std::printf("definition parse, check and build %.0f ms, xmllint --noout %.0f ms\n", ours->second, xmllint->second);
    std::printf("definition parse, check and build / xmllint --noout (medians): %.2f\n",
                ours->second / xmllint->second);
}

int DefinitionMemoryRole()
{
    constexpr size_t kBytes = 10 << 20;
    const ZelkTest::TempFolder folder;
    // The index ends both the file name and the statement: "1+1+" with 7 becomes "1+1+7", while
    // "1" with 0 becomes "10".
    const auto line = [](std::ofstream& out, const char* filename, int i, const std::string& statement,
                         const std::string& more) {
        out << "  <program SECTOR_SIZE_IN_BYTES=\"512\" file_sector_offset=\"0\" filename=\"" << filename << i
            << ".bin\" physical_partition_number=\"0\" start_sector=\"" << statement << i
            << "\" num_partition_sectors=\"8\" size_in_kb=\"4.0\"" << more << "/>\n";
    };
    // `operations` is the count the child must find; the first two are filled in as their files
    // are written.
    struct Case {
        const char* what;
        std::string path;
        int operations;
    } cases[] = {{"many entries", folder.native("entries.xml"), 0},
                 {"long values (1,800-character file names, 800-character statements)", folder.native("values.xml"), 0},
                 {"one element of 175 attributes of 60,000 characters", folder.native("one.xml"), 1}};
    // The entry limit is out of reach, so the byte limit ends this file.
    cases[0].operations = writeEntries(cases[0].path, INT32_MAX, kBytes);
    {
        // The block closes the stream, so that the file is complete on disk before a child reads
        // it.
        std::ofstream out(cases[1].path, std::ios::binary);
        out << "<?xml version=\"1.0\" ?>\n<data>\n";
        std::string name;
        for (int i = 0; i < 900; ++i) {
            name += "d/";
        }
        std::string statement;
        for (int i = 0; i < 400; ++i) {
            statement += "1+";
        }
        // The operation count doubles as the entry index. An entry takes roughly 3 KB, which makes
        // a few thousand of them.
        for (; size_t(out.tellp()) < kBytes; ++cases[1].operations) {
            line(out, (name + "image_").c_str(), cases[1].operations, statement,
                 " label=\"" + std::string(200, 'l') + "\"");
        }
        out << "</data>\n";
    }
    {
        std::ofstream out(cases[2].path, std::ios::binary);
        out << "<?xml version=\"1.0\" ?>\n<data>\n";
        std::string extra;
        // 175 values of 60,000 characters are 10,500,000, just over kBytes (10,485,760), so this
        // single element matches the other files in size.
        for (int i = 0; i < 175; ++i) {
            extra += " extra_" + std::to_string(i) + "=\"" + std::string(60000, 'v') + "\"";
        }
        line(out, "one", 0, "1", extra);
        out << "</data>\n";
    }
    int failures = 0;
    for (const Case& c : cases) {
        const std::string command =
            "'" + selfPath() + "' --parse '" + c.path + "' " + std::to_string(c.operations) + " --peak";
        FILE* const child = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        // Read to the end before pclose, which then waits for the child and gives its status.
        while (child && std::fgets(buffer, sizeof buffer, child)) {
            out += buffer;
        }
        unsigned long long peak = 0;
        // The order matters: pclose needs an open pipe, and the peak counts only after a zero
        // status. A failed case is reported and the remaining ones still run.
        if (!child || ::pclose(child) != 0 || std::sscanf(out.c_str(), "VmHWM %llu", &peak) != 1) {
            std::printf("%s: the parse failed\n", c.what);
            ++failures;
            continue;
        }
        std::printf("%s: %.1f MB, %d operations, peak resident %.1f MB\n", c.what,
                    double(std::filesystem::file_size(c.path)) / (1 << 20), c.operations, double(peak) / (1 << 20));
    }
    return failures == 0 ? 0 : 1;
}
