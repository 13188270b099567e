// Reading a definition file: a generated raw-program file of 100,000 entries (programs and
// zero-outs, about 20 MB) parsed, checked and built by this program started as a process
// (`--parse <file>`), against `xmllint --noout` of the same file as a process, in one run.
#include "DefinitionBench.h"

#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"

#include "win32/Utf8.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kEntries = 100000;

struct Definition {
    Definition()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-definition-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        folder = pattern;
        path = folder + "/rawprogram.xml";
        std::ofstream out(path, std::ios::binary);
        out << "<?xml version=\"1.0\" ?>\n<data>\n";
        int64_t sector = 34;
        for (int i = 0; i < kEntries; ++i) {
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
    }
    ~Definition()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder, path;
};

Definition& definition()
{
    static Definition instance;
    return instance;
}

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
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

void DefinitionParseCheckBuild(benchmark::State& state)
{
    run(state, "'" + selfPath() + "' --parse '" + definition().path + "'");
}

void XmllintNoout(benchmark::State& state)
{
    run(state, "xmllint --noout '" + definition().path + "'");
}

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

int ParseDefinitionRole(const char* path)
{
    CElemStoreRoot root;
    CParsePartitionDef walker;
    try {
        root.Parse(walker, platform::fromUtf8(path));
        CElemStoreVisitorCheck check;
        root.Visit(check, 0);
        std::vector<std::unique_ptr<CPhysicalPartition>> plan;
        root.Build(plan);
        return plan.size() == 1 && plan[0]->GetOperationCount() == kEntries ? 0 : 1;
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
    if (ours == median.end() || xmllint == median.end() || xmllint->second <= 0) {
        return;
    }
    std::printf("definition parse, check and build %.0f ms, xmllint --noout %.0f ms\n", ours->second, xmllint->second);
    std::printf("definition parse, check and build / xmllint --noout (medians): %.2f\n",
                ours->second / xmllint->second);
}
