// Compound files: the input is a file's bytes, opened as a root storage to read.
//
// Checked besides the sanitizers:
//   - the open succeeds or fails with a code that names the input's fault (no compound file,
//     a damaged one, one too large), never another;
//   - every storage enumerates its elements in the compound file's order, with no two of one
//     name, and each element whose name is valid opens by that name as what the enumeration
//     says it is, with the size it said;
//   - a tree whose names are all valid survives a commit: opened to write, committed, and
//     opened again, it holds the same elements with the same bytes.
#include "FuzzSupport.h"

#include "storage/Storage.h"

#include "com/Ref.h"
#include "com/TaskMem.h"
#include "testing/TempFolder.h"
#include "win32/text/NameCase.h"

#include <fstream>
#include <string>

namespace {

constexpr DWORD readMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr DWORD writeMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD elementMode = STGM_SHARE_EXCLUSIVE | STGM_READ;

bool validName(const std::u16string& name)
{
    if (name.empty() || name.size() > 31) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        if (unit == u'/' || unit == u'\\' || unit == u':' || unit == u'!') {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string show(const std::u16string& name)
{
    std::string text;
    for (const char16_t unit : name) {
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// The tree as text (names, types, stream bytes), checking the storage on the way; `valid`
// turns false at a name that cannot be used to open its element.
std::string describe(IStorage* storage, bool& valid, int depth)
{
    Fuzz::check(depth < 100, "storages nested deeper than the reader allows");
    Com::Ref<IEnumSTATSTG> walk;
    Fuzz::check(storage->EnumElements(0, nullptr, 0, &walk) == S_OK, "EnumElements failed");
    std::string text = "{";
    std::u16string previous;
    STATSTG stat{};
    ULONG fetched = 0;
    while (walk->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
        const std::u16string name = stat.pwcsName;
        CoTaskMemFree(stat.pwcsName);
        Fuzz::check(stat.type == STGTY_STORAGE || stat.type == STGTY_STREAM, "an element of another type");
        if (!previous.empty()) {
            const bool ordered =
                previous.size() < name.size() ||
                (previous.size() == name.size() && platform::nameKey(previous) < platform::nameKey(name));
            Fuzz::check(ordered, "elements out of order or named twice", show(previous) + " " + show(name));
        }
        previous = name;
        text += show(name) + (stat.type == STGTY_STORAGE ? "/" : "=");
        if (!validName(name)) {
            valid = false;
            continue;
        }
        if (stat.type == STGTY_STORAGE) {
            Com::Ref<IStorage> child;
            Fuzz::check(storage->OpenStorage(name.c_str(), nullptr, readMode, nullptr, 0, &child) == S_OK,
                        "an enumerated storage does not open", show(name));
            text += describe(child.get(), valid, depth + 1);
        } else {
            Com::Ref<IStream> stream;
            Fuzz::check(storage->OpenStream(name.c_str(), nullptr, elementMode, 0, &stream) == S_OK,
                        "an enumerated stream does not open", show(name));
            std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
            ULONG read = 0;
            Fuzz::check(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read) == S_OK &&
                            read == bytes.size(),
                        "a stream is shorter than enumerated");
            text += std::to_string(bytes.size()) + ":" + bytes;
        }
        text += ";";
    }
    return text + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Fuzz::quietStandardError();
        Fuzz::useMemoryForTemporaryFiles();
        return true;
    }();
    (void)ready;
    static ZelkTest::TempFolder folder;
    folder.write("input.stg", Fuzz::bytes(data, size));
    const std::u16string path = folder.windows("input.stg");

    std::string before;
    bool valid = true;
    {
        Com::Ref<IStorage> root;
        const HRESULT hr = StgOpenStorage(path.c_str(), nullptr, readMode, nullptr, 0, &root);
        if (FAILED(hr)) {
            Fuzz::check(hr == STG_E_FILEALREADYEXISTS || hr == STG_E_DOCFILECORRUPT || hr == STG_E_INSUFFICIENTMEMORY,
                        "an open failed with an unexpected code", std::to_string(hr));
            return 0;
        }
        before = describe(root.get(), valid, 0);
    }
    if (!valid) {
        return 0;
    }
    {
        Com::Ref<IStorage> root;
        Fuzz::check(StgOpenStorage(path.c_str(), nullptr, writeMode, nullptr, 0, &root) == S_OK,
                    "a file that opened to read does not open to write");
        Fuzz::check(root->Commit(STGC_DEFAULT) == S_OK, "a tree read does not commit");
    }
    Com::Ref<IStorage> again;
    Fuzz::check(StgOpenStorage(path.c_str(), nullptr, readMode, nullptr, 0, &again) == S_OK,
                "a committed file does not open");
    bool stillValid = true;
    Fuzz::check(describe(again.get(), stillValid, 0) == before, "a commit changed the tree");
    return 0;
}
