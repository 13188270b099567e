// The copy engine's throughput: a 1 GiB file written by the file writer into an image file,
// against `dd if=<file> bs=1M | md5sum` of the same file, in one run on the same file system
// with a warm cache; and against the single-core MD5 rate that `openssl speed -elapsed` reports
// on this machine, which no copy that digests every byte can pass. Twice: in the batch context, which
// shows no digest (so none is computed), and in a context that shows it, as the dialog's does
// (the digest then runs on a thread of its own beside the reads and writes). Prints the ratios
// (medians of three repetitions each), and against the one-core MD5 of the same file measured in
// the same run (Md5OneCore), which --benchmark_enable_random_interleaving=true interleaves with
// the writes. The reading of definition files is measured beside it
// (DefinitionBench.cpp), a whole write plan (PlanBench.cpp) and the program's run of the same
// plan (ProgramBench.cpp), and the batch device write against dd (DeviceWriteBench.cpp).
#include "FileCopyParams.h"
#include "FileHandleAccess.h"
#include "FileMemBuffer.h"
#include "FilePartition.h"
#include "Md5Context.h"

#include "win32/text/Utf8.h"

#include "DefinitionBench.h"
#include "MedianCollector.h"
#include "PatternFile.h"
#include "PlanBench.h"
#include "ProgramBench.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t fileSize = int64_t(1) << 30;

// A folder beside the build (or under $TMPDIR), holding the input and the image.
struct Files {
    Files()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-emmc-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        folder = pattern;
        input = folder + "/input.bin";
        image = folder + "/image.bin";
        WritePatternFile(input, fileSize, 1);
        // The image exists at its full size before the first measurement, as it does after.
        if (std::system(("cp '" + input + "' '" + image + "'").c_str()) != 0) {
            std::abort();
        }
        warm();
    }
    ~Files()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Reads the input once, so that both measurements start with it in the page cache.
    void warm() const
    {
        if (std::system(("cat '" + input + "' > /dev/null").c_str()) != 0) {
            std::abort();
        }
    }
    std::string folder, input, image;
};

Files& files()
{
    static Files instance;
    return instance;
}

// The batch context with its digest shown, as the dialog's context shows it.
class DigestShownParams : public CFileCopyParams {
public:
    using CFileCopyParams::CFileCopyParams;
    bool ShowsMd5() override { return true; }
};

// The digest shown as the dialog's log shows it, on standard output.
class DigestPrintedParams : public DigestShownParams {
public:
    using DigestShownParams::DigestShownParams;
    void ReportMd5(const std::array<uint8_t, 16>& digest) override
    {
        std::printf("MD5: ");
        for (uint8_t byte : digest) {
            std::printf("%02X", byte);
        }
        std::printf("\n");
    }
};

// One write of the file writer as a process of its own, to be timed from outside: input
// (a file) into the first bytes of image (created when missing), the digest shown and printed
// when digest is set. Exit status 0 after a complete write.
int WriteRole(const std::string& input, const std::string& image, bool digest)
{
    const std::filesystem::path in = std::filesystem::absolute(input);
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(in, error);
    if (error) {
        return 2;
    }
    CFileHandleAccess target;
    if (!target.Open(platform::fromUtf8(image), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_FLAG_OVERLAPPED)) {
        return 2;
    }
    const std::vector<Lang::String> folder{platform::fromUtf8(in.parent_path().string() + "/")};
    CFilePartition section;
    section.AddEntry(platform::fromUtf8(in.filename().string()), 0, 0);
    bool written = false;
    if (digest) {
        DigestPrintedParams context(folder, nullptr, int64_t(size));
        written = section.Write(target, context, 0, 0, 2);
    } else {
        CFileCopyParams context(folder, nullptr, int64_t(size));
        written = section.Write(target, context, 0, 0, 2);
    }
    return written ? 0 : 1;
}

template<class Context>
void writeFileIntoImage(benchmark::State& state)
{
    Files& f = files();
    f.warm();
    const std::u16string folder = platform::fromUtf8(f.folder + "/");
    for (auto _ : state) {
        CFileHandleAccess image;
        if (!image.Open(platform::fromUtf8(f.image), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                        FILE_FLAG_OVERLAPPED)) {
            state.SkipWithError("no image");
            break;
        }
        Context context({folder}, nullptr, fileSize);
        CFilePartition section;
        section.AddEntry(u"input.bin", 0, 0);
        if (!section.Write(image, context, 0, 0, 2)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void FileWriterIntoImage(benchmark::State& state)
{
    writeFileIntoImage<CFileCopyParams>(state);
}

void FileWriterIntoImageWithDigest(benchmark::State& state)
{
    writeFileIntoImage<DigestShownParams>(state);
}

void DdIntoMd5sum(benchmark::State& state)
{
    Files& f = files();
    f.warm();
    const std::string command = "dd if='" + f.input + "' bs=1M status=none | md5sum > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd | md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

// The single-core MD5 rate over the same file, read 1 MiB at a time from the page cache, as a
// program that only digests it would: the bound of a write that shows its digest.
void Md5OneCore(benchmark::State& state)
{
    Files& f = files();
    f.warm();
    std::vector<uint8_t> block(CFileMemBuffer::transferSize);
    for (auto _ : state) {
        const int fd = ::open(f.input.c_str(), O_RDONLY);
        Md5Context md5;
        ssize_t got = 0;
        while ((got = ::read(fd, block.data(), block.size())) > 0) {
            md5.Update(block.data(), size_t(got));
        }
        benchmark::DoNotOptimize(md5.Final());
        ::close(fd);
        if (got < 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

BENCHMARK(FileWriterIntoImage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(FileWriterIntoImageWithDigest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(DdIntoMd5sum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(Md5OneCore)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Bytes per second of `openssl speed -elapsed -bytes 1048576 md5` (its figures are in thousands
// of bytes per second); 0 when it cannot be run. By the wall clock, as the writes are timed:
// without -elapsed openssl divides by its own processor time, which a busy machine does not
// stretch, so that every write timed by the clock would fall short of it by the machine's load.
double opensslMd5Rate()
{
    FILE* pipe = ::popen("openssl speed -elapsed -seconds 3 -bytes 1048576 md5 2>/dev/null", "r");
    if (!pipe) {
        return 0;
    }
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    std::istringstream lines(out);
    double rate = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("md5 ", 0) != 0) {
            continue;
        }
        const size_t last = line.find_last_not_of(" k");
        const size_t start = line.find_last_of(' ', last);
        rate = std::strtod(line.substr(start + 1, last - start).c_str(), nullptr) * 1000;
    }
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--parse") {
        return ParseDefinitionRole(argv[2], std::atoi(argv[3]), argc == 5 && std::string(argv[4]) == "--peak");
    }
    if (argc == 2 && std::string(argv[1]) == "--definition-memory") {
        return DefinitionMemoryRole();
    }
    if (argc == 2 && std::string(argv[1]) == "--serve") {
        return ServeDeviceTargets();
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--write") {
        return WriteRole(argv[2], argv[3], argc == 5 && std::string(argv[4]) == "--digest");
    }
    const std::map<std::string, double> median = runForMedians(argc, argv);
    PrintDefinitionRatio(median);
    PrintPlanRatio(median);
    PrintProgramRatio(median);
    PrintDeviceWriteRatios(median);
    const double md5Rate = opensslMd5Rate();
    const auto pipeline = median.find("DdIntoMd5sum");
    if (pipeline == median.end()) {
        return 1;
    }
    // Medians in milliseconds, the benchmarks' unit.
    const double pipelineRate = double(fileSize) / (pipeline->second / 1000);
    std::printf("dd | md5sum %.0f MB/s, openssl md5 %.0f MB/s\n", pipelineRate / 1e6, md5Rate / 1e6);
    const auto oneCore = median.find("Md5OneCore");
    if (oneCore != median.end() && oneCore->second > 0) {
        std::printf("one-core MD5 of the file %.0f MB/s\n", double(fileSize) / (oneCore->second / 1000) / 1e6);
    }
    int printed = 0;
    for (const auto& [name, label] : {std::pair{"FileWriterIntoImage", "file writer (no digest shown)"},
                                      std::pair{"FileWriterIntoImageWithDigest", "file writer (digest shown)"}}) {
        const auto engine = median.find(name);
        if (engine == median.end() || engine->second <= 0) {
            continue;
        }
        const double engineRate = double(fileSize) / (engine->second / 1000);
        std::printf("%s %.0f MB/s\n", label, engineRate / 1e6);
        std::printf("%s / dd | md5sum (medians): %.2f\n", label, engineRate / pipelineRate);
        if (md5Rate > 0) {
            std::printf("%s / openssl md5 rate: %.2f\n", label, engineRate / md5Rate);
        }
        if (oneCore != median.end() && oneCore->second > 0) {
            std::printf("%s / one-core MD5 of the file (medians): %.2f\n", label, oneCore->second / engine->second);
        }
        ++printed;
    }
    return printed > 0 ? 0 : 1;
}
