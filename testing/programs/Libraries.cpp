/*
 * Finds the libraries a program needs, where they are installed and which package holds them, by
 * running system tools and parsing their text. Each query goes through outputOf, and file names
 * put into a command go through quoted. A soname from neededLibraries can be given to libraryPath,
 * and the paths found to packagesOf. A tool that fails is not reported: its missing output simply
 * leads to an empty or smaller result.
 */
#include "Libraries.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace ProgramsTest {
namespace {

// What a shell command writes on its standard output.
std::string outputOf(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    if (!pipe) {
        return text;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

// The text quoted for a shell.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

} // namespace

std::string binFolder()
{
    return ZELK_BIN_DIR;
}

std::string programPath(const std::string& name)
{
    return binFolder() + "/" + name;
}

std::string desktopModule()
{
    return ZELK_DESKTOP_BUILT ? binFolder() + "/ZelkDesktop.so" : std::string();
}

std::vector<std::string> neededLibraries(const std::string& file)
{
    // " 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]"
    std::vector<std::string> needed;
    std::istringstream lines(outputOf("readelf -dW " + quoted(file)));
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
        const size_t close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            needed.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return needed;
}

std::optional<std::string> libraryPath(const std::string& soname)
{
    // "\tlibc.so.6 (libc6,x86-64, OS ABI: Linux 3.2.0) => /lib/x86_64-linux-gnu/libc.so.6"
    static const std::string cache = outputOf("ldconfig -p");
    // The listing is static, so ldconfig runs once per process and libraries installed later are
    // not seen.
    std::istringstream lines(cache);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(" \t");
        const size_t arrow = line.rfind(" => ");
        // Comparing through the " (" makes the name match whole: libc.so.6 does not find
        // libc.so.60. Entries for other architectures are skipped.
        if (start != std::string::npos && arrow != std::string::npos &&
            line.compare(start, soname.size() + 2, soname + " (") == 0 && line.find("x86-64") != std::string::npos) {
            return line.substr(arrow + 4);
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> packagesOf(const std::vector<std::string>& paths)
{
    // The package database names a file by the path it was unpacked to: the one asked for, the
    // file a link leads to, or either with or without /usr in front (a merged /usr).
    std::map<std::string, std::vector<std::string>> candidates;
    // One command asks for the candidates of all paths together, so the tool starts once.
    std::string command = "dpkg-query -S";
    for (const std::string& path : paths) {
        std::error_code ec;
        const std::string real = std::filesystem::canonical(path, ec).string();
        std::vector<std::string>& names = candidates[path];
        names = {path, real};
        for (const std::string& one : {path, real}) {
            // /usr/lib/x also gives /lib/x, and /lib/x gives /usr/lib/x.
            names.push_back(one.starts_with("/usr/") ? one.substr(4) : "/usr" + one);
        }
        for (const std::string& name : names) {
            command += " " + quoted(name);
        }
    }
    // "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6", or "a, b: /path" for a path of two.
    std::map<std::string, std::string> holders;
    // Candidates that no package holds make the tool complain, which is expected, so its error
    // stream is dropped.
    std::istringstream lines(outputOf(command + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const size_t separator = line.rfind(": ");
        if (separator == std::string::npos) {
            continue;
        }
        // Cuts at the first colon or comma: "libc6:amd64" gives libc6, and "a, b" gives a.
        const std::string package = line.substr(0, line.find_first_of(":,"));
        holders.emplace(line.substr(separator + 2), package);
    }
    std::map<std::string, std::string> packages;
    for (const auto& [path, names] : candidates) {
        // The order of the names is the preference: the path as asked, the resolved one, then
        // their /usr variants. A path without a match gets no entry.
        for (const std::string& name : names) {
            if (const auto found = holders.find(name); found != holders.end()) {
                packages.emplace(path, found->second);
                break;
            }
        }
    }
    return packages;
}

bool isSanitizerRuntime(const std::string& soname)
{
    // The dot ends the library's name, so libasan.so.8 matches but a longer name such as
    // libasanx.so does not.
    for (const char* runtime : {"libasan.", "libubsan.", "libtsan.", "liblsan."}) {
        if (soname.starts_with(runtime)) {
            return true;
        }
    }
    return false;
}

} // namespace ProgramsTest
