// The shared libraries a program or library file needs (its NEEDED entries), where the system's
// loader finds them, and the Debian packages that hold them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ProgramsTest {

// The folder of the build's programs, and each of the six.
std::string binFolder();
std::string programPath(const std::string& name);
// The desktop module beside the programs (empty when the build has none).
std::string desktopModule();

// The NEEDED entries of an ELF file, in their order (read by readelf).
std::vector<std::string> neededLibraries(const std::string& file);
// The path of a library the loader finds by its name (ldconfig's cache), or nothing.
std::optional<std::string> libraryPath(const std::string& soname);
// The Debian packages that hold files (dpkg, asked once for all of them): the package of each
// path that one holds.
std::map<std::string, std::string> packagesOf(const std::vector<std::string>& paths);

// Whether a library is a sanitizer's run-time, which only a sanitizer build's files need.
bool isSanitizerRuntime(const std::string& soname);

} // namespace ProgramsTest
