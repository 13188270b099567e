// The installed README's list of Debian packages is exact: the packages that hold the libraries
// the installation's files need (their NEEDED entries), every file of the programs' folder but
// the desktop module for the programs, and the module's own for windows on a desktop. The three
// main programs need none of the window toolkit's.
#include "Libraries.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace LibrariesTest_test {

// The words of the first `quoted` text after `after` in the installed README.
std::set<std::string> listAfter(const std::string& after)
{
    std::ifstream file(std::string(ZELK_SOURCE_DIR) + "/docs/installed-README.md");
    std::stringstream whole;
    whole << file.rdbuf();
    std::string text = whole.str();
    for (char& c : text) {
        c = c == '\n' ? ' ' : c;
    }
    const size_t at = text.find(after);
    const size_t open = at == std::string::npos ? at : text.find('`', at + after.size());
    const size_t close = open == std::string::npos ? open : text.find('`', open + 1);
    EXPECT_NE(close, std::string::npos) << "the README has no list after \"" << after << "\"";
    std::set<std::string> words;
    if (close != std::string::npos) {
        std::istringstream list(text.substr(open + 1, close - open - 1));
        for (std::string word; list >> word;) {
            words.insert(word);
        }
    }
    return words;
}

// The libraries a file needs, as the loader finds them (a sanitizer's run-time left out).
void addLibraries(const std::string& file, std::set<std::string>& paths)
{
    for (const std::string& library : ProgramsTest::neededLibraries(file)) {
        if (ProgramsTest::isSanitizerRuntime(library)) {
            continue;
        }
        const std::optional<std::string> path = ProgramsTest::libraryPath(library);
        EXPECT_TRUE(path) << file << " needs " << library << ", which the loader does not find";
        if (path) {
            paths.insert(*path);
        }
    }
}

TEST(Libraries, TheInstalledReadmeNamesEveryPackageTheFilesNeed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the README lists what the build that ships needs; a sanitizer build links more";
#endif
    std::set<std::string> programLibraries;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(ProgramsTest::binFolder().c_str()), ::closedir);
    ASSERT_TRUE(folder);
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string path = ProgramsTest::binFolder() + "/" + entry->d_name;
        if (entry->d_name[0] != '.' && path != ProgramsTest::desktopModule()) {
            addLibraries(path, programLibraries);
        }
    }
    std::set<std::string> desktopLibraries;
    if (!ProgramsTest::desktopModule().empty()) {
        addLibraries(ProgramsTest::desktopModule(), desktopLibraries);
    }
    std::vector<std::string> all(programLibraries.begin(), programLibraries.end());
    all.insert(all.end(), desktopLibraries.begin(), desktopLibraries.end());
    all.push_back("/bin/sh");
    const std::map<std::string, std::string> packages = ProgramsTest::packagesOf(all);
    if (!packages.contains("/bin/sh")) {
        GTEST_SKIP() << "no Debian package database here";
    }
    const auto packagesOfLibraries = [&](const std::set<std::string>& libraries) {
        std::set<std::string> names;
        for (const std::string& library : libraries) {
            const auto found = packages.find(library);
            EXPECT_NE(found, packages.end()) << library << " is held by no package";
            if (found != packages.end()) {
                names.insert(found->second);
            }
        }
        return names;
    };
    const std::set<std::string> programs = packagesOfLibraries(programLibraries);
    EXPECT_EQ(programs, listAfter("The programs need these Debian packages:"));
    if (!ProgramsTest::desktopModule().empty()) {
        std::set<std::string> desktop = packagesOfLibraries(desktopLibraries);
        std::erase_if(desktop, [&](const std::string& package) { return programs.contains(package); });
        EXPECT_EQ(desktop, listAfter("and for windows on a desktop also"));
    }
}

// The toolkit's libraries are the module's alone: no main program needs any of them.
TEST(Libraries, TheMainProgramsNeedNoToolkitLibrary)
{
    for (const std::string program : {"ZelkServer", "ZelkConfigApp", "ZelkEmmcFlash"}) {
        for (const std::string& library : ProgramsTest::neededLibraries(ProgramsTest::programPath(program))) {
            EXPECT_FALSE(library.starts_with("libwx_") || library.starts_with("libgtk-") ||
                         library.starts_with("libgdk-"))
                << program << " needs " << library;
        }
    }
}

} // namespace LibrariesTest_test
