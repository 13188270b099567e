#include "testing/TempFolder.h"

#include "win32/process/Root.h"
#include "win32/text/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace ZelkTest {
namespace {

// Gives the owner every right on the folder and on each folder inside it, so that all of it
// can be removed.
void makeRemovable(const fs::path& folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            makeRemovable(it->path());
        }
    }
}

} // namespace

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "zelk-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    root = pattern;
}

TempFolder::~TempFolder()
{
    if (kept) {
        return;
    }
    makeRemovable(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string TempFolder::native(const std::string& name) const
{
    return name.empty() ? root : root + "/" + name;
}

std::u16string TempFolder::windows(const std::string& name) const
{
    return platform::fromUtf8(native(name));
}

void TempFolder::write(const std::string& name, const std::string& content) const
{
    const fs::path path = native(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string TempFolder::read(const std::string& name) const
{
    std::ifstream in(native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TempFolder::exists(const std::string& name) const
{
    return fs::exists(native(name));
}

std::vector<std::string> TempFolder::names(const std::string& folder) const
{
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(native(folder))) {
        result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

StateRoot::StateRoot() : root(folder.native())
{
    platform::setStateRoot(root);
}

StateRoot::~StateRoot()
{
    platform::setStateRoot({});
}

} // namespace ZelkTest
