/*
 * Words the hint on how to register everything by looking at the disk: a README beside the
 * programs' folder means an installation, otherwise the script of the source tree is named.
 */
#include "win32/process/SetUp.h"

#include "win32/modules/Resources.h"

#include <sys/stat.h>

namespace platform {
namespace {

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder above `folder` ("/" above "/bin").
std::string parentOf(const std::string& folder)
{
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}

} // namespace

std::string registersEverythingText(const std::string& programFolder)
{
    const std::string readme = parentOf(programFolder) + "/Documents/README.md";
    if (isFile(readme)) {
        return "the set-up steps in " + readme + " register everything";
    }
    // ZELK_SOURCE_TREE is fixed at build time, so the tree may not be there at run time; the text
    // then names the script by its relative path.
    const std::string script = std::string(ZELK_SOURCE_TREE) + "/scripts/run.sh";
    return "bash " + (isFile(script) ? script : std::string("scripts/run.sh")) + " registers everything";
}

std::string registersEverythingText()
{
    const std::string program = resources::modulePath(nullptr);
    // Cuts the file name off: "/opt/zelk/bin/server" gives "/opt/zelk/bin".
    return registersEverythingText(program.substr(0, program.find_last_of('/')));
}

} // namespace platform
