// The statement language of the patch values: the input is one statement (bytes as Latin-1
// units, or UTF-16LE after a byte-order mark), evaluated as a patch is, over a disk of 64
// sectors with the symbol NUM_DISK_SECTORS and the function CRC32 reading back from a small
// image held in memory.
//
// Checked besides the sanitizers: a statement gives a value without reporting an error, or
// fails with its errors reported; the tokenizer is never left without an answer.
#include "FuzzSupport.h"

#include "BuildParamsBase.h"
#include "Crc32Function.h"
#include "FileHandleAccess.h"
#include "RawBase.h"
#include "Tokenizer.h"

#include "win32/sync/Event.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t diskSectors = 64;
constexpr uint32_t sectorSize = 512;

// What an evaluation needs of the program: the disk's size and sector size, and a place for
// its reports (errors are counted).
class Context : public CBuildParamsBase {
public:
    Context() : cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Context() override { CloseHandle(cancelEvent); }

    Lang::String GetDefaultPath() override { return {}; }
    HANDLE GetCancelEvent() override { return cancelEvent; }
    HWND GetWindowHandle() override { return nullptr; }
    void SetOverallRange(uint32_t) override {}
    void StepOverall() override {}
    void ResetItemProgress() override {}
    void SetItemProgress(uint32_t) override {}
    void ResetCancel() override { ResetEvent(cancelEvent); }
    uint32_t GetSectorSize() override { return sectorSize; }
    void ReportText(const Lang::String& text) override { reported += text.size(); }
    void ReportDevice(const Lang::String&, const Lang::String&, const Lang::String&, const Lang::String&,
                      const Lang::String&, const Lang::String&, const Lang::String&, const Lang::String&) override
    {}
    void ReportMd5(const std::array<uint8_t, 16>&) override {}
    void ReportError(const Lang::String& text) override
    {
        ++errors;
        reported += text.size();
    }
    std::vector<Lang::String> GetSearchPaths() override { return {}; }
    DWORD GetWakeMask() override { return 0; }
    int64_t GetDeviceSize() override { return diskSectors * sectorSize; }

    HANDLE cancelEvent;
    int32_t errors = 0;
    size_t reported = 0;
};

struct Evaluator {
    CTokenizer tokenizer;
    SymbolTable symbols{{u"NUM_DISK_SECTORS", diskSectors}};
    FunctionTable functions{{u"CRC32", Crc32Function}};
    CFileHandleAccess device;
};

Evaluator* evaluator = nullptr;

// The image: patterned sectors in an anonymous memory file, opened by its /proc name.
void openImage(CFileHandleAccess& device)
{
    const int fd = ::memfd_create("image", 0);
    Fuzz::check(fd >= 0, "memfd_create");
    std::string bytes(diskSectors * sectorSize, '\0');
    uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345;
        b = static_cast<char>(x >> 23);
    }
    Fuzz::check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write the image");
    const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    Fuzz::check(device.Open(std::u16string(name.begin(), name.end()), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED),
                "open the image");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    evaluator = new Evaluator;
    evaluator->tokenizer.Init();
    openImage(evaluator->device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string statement;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        statement = Fuzz::units(data + 2, size - 2);
    } else {
        statement.assign(data, data + size);
    }

    Context context;
    int64_t value = 0;
    const bool evaluated = CRawBase::Evaluate(statement, evaluator->device, context, evaluator->tokenizer,
                                              evaluator->symbols, evaluator->functions, value);
    if (evaluated) {
        Fuzz::check(context.errors == 0, "a statement gave a value and reported an error");
    } else {
        Fuzz::check(context.errors > 0, "a statement failed without a report");
    }
    return 0;
}
