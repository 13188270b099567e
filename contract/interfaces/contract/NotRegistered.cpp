/*
 * Both specific messages go through one formatter and supply just the subject and command, so
 * their wording and state root cannot differ.
 */
#include "contract/NotRegistered.h"

#include "win32/process/Root.h"
#include "win32/process/SetUp.h"

namespace Zelk {

std::string notRegisteredText(const std::string& what, const std::string& command)
{
    return what + " is not registered in the state root " + platform::stateRootName() + ": register it with \"" +
           command + "\" (" + platform::registersEverythingText() + ")";
}

std::string serverNotRegisteredText()
{
    return notRegisteredText("ZelkServer", "ZelkServer -RegServer");
}

std::string componentNotRegisteredText(const std::string& progId)
{
    const size_t first = progId.find('.');
    const size_t last = progId.rfind('.');
    // "Brevanta.TovikConfigAgent.1" has dots at 8 and 25, so 16 characters from 9 give
    // TovikConfigAgent.so; without text between two dots, the command shows LIBRARY.so.
    const std::string library =
        (first != std::string::npos && last > first + 1 ? progId.substr(first + 1, last - first - 1) : "LIBRARY") +
        ".so";
    return notRegisteredText("The component \"" + progId + "\"", "ZelkRegComponent " + library);
}

} // namespace Zelk
