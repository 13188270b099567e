/*
 * Turns a numeric error code into English text from one constant table. Lookups run through
 * systemMessage, which tries the code itself and then, for a COM result code that wraps a Win32
 * error, the inner code. systemMessageLine and errorText build on it: they supply a fallback for a
 * code without a text, cut the line break at the end and, in errorText, add the number. The table
 * is searched by halving, so its order matters, and a check at compile time guards it. The table
 * is constant, so calls share no mutable state.
 */
#include "win32/text/SystemMessage.h"

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

// One row of the table. The text is a string literal, so a pointer to it stays valid for the whole
// run and find can return it without copying.
struct Entry {
    // Unsigned, so COM result codes, which have the top bit set, sort after the plain Win32 codes:
    // 0x80004001 follows 1814.
    DWORD code;
    // Handed out as it stands: the "%1" in the text of 193 is not filled in.
    const char* text;
};

// Sorted by code.
constexpr Entry messageTable[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {10, "The environment is incorrect.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {21, "The device is not ready.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {24, "The program issued a command but the command length is incorrect.\r\n"},
    {25, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {53, "The network path was not found.\r\n"},
    {55, "The specified network resource or device is no longer available.\r\n"},
    {80, "The file exists.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {131, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {230, "The pipe state is invalid.\r\n"},
    {231, "All pipe instances are busy.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},
    {534, "Arithmetic result exceeded 32 bits.\r\n"},
    {535, "There is a process on other end of the pipe.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1015, "The registry is corrupted. The structure of one of the files containing registry data is "
           "corrupted, or the system's memory image of the file is corrupted, or the file could not be "
           "recovered because the alternate copy or log was absent or corrupted.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1056, "An instance of the service is already running.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1168, "Element not found.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1225, "The remote computer refused the network connection.\r\n"},
    {1235, "The request was aborted.\r\n"},
    {1247, "An attempt was made to perform an initialization operation when initialization has "
           "already been completed.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1401, "Invalid menu handle.\r\n"},
    {1406, "Cannot create a top-level child window.\r\n"},
    {1407, "Cannot find window class.\r\n"},
    {1408, "Invalid window; it belongs to other thread.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1412, "Class still has open windows.\r\n"},
    {1413, "Invalid index.\r\n"},
    {1421, "Control ID not found.\r\n"},
    {1436, "Child windows cannot have menus.\r\n"},
    {1444, "Invalid thread identifier.\r\n"},
    {1456, "A menu item was not found.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1722, "The RPC server is unavailable.\r\n"},
    {1723, "The RPC server is too busy to complete this operation.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    // COM result codes.
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x80004008, "Object server is stopping when OLE service contacts it\r\n"},
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80010106, "Cannot change thread mode after it is set.\r\n"},
    {0x80010108, "The object invoked has disconnected from its clients.\r\n"},
    {0x8001010E, "The application called an interface that was marshalled for a different thread.\r\n"},
    {0x80020005, "Type mismatch.\r\n"},
    {0x80020008, "Bad variable type.\r\n"},
    {0x80020009, "Exception occurred.\r\n"},
    {0x8002000A, "Out of present range.\r\n"},
    {0x8002000B, "Invalid index.\r\n"},
    {0x8002000D, "Memory is locked.\r\n"},
    {0x80040110, "Class does not support aggregation (or class object is remote)\r\n"},
    {0x80040111, "ClassFactory cannot supply requested class\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x800401E4, "Invalid syntax\r\n"},
    {0x800401F0, "CoInitialize has not been called.\r\n"},
    {0x800401F3, "Invalid class string\r\n"},
    {0x80080005, "Server execution failed\r\n"},
};

// True when every code is greater than the one before it. Equal neighbours fail too, so a code
// listed twice stops the build just as a misplaced one does.
constexpr bool sorted()
{
    for (size_t i = 1; i < std::size(messageTable); ++i) {
        if (messageTable[i - 1].code >= messageTable[i].code) {
            return false;
        }
    }
    return true;
}
// A new row must go at its place by unsigned value; 7 would go between 6 and 8. Out of order, the
// binary search in find could miss codes that are in the table.
static_assert(sorted(), "the message table must be sorted by code");

// Matches the exact code only and gives null for any other; unwrapping a COM code is left to
// systemMessage.
const char* find(DWORD code)
{
    // Finds the first row whose code is not less than the one sought. For 5 that is the row of 5
    // itself; for 7, which has no row, it is the row of 8.
    auto it = std::lower_bound(std::begin(messageTable), std::end(messageTable), code,
                               [](const Entry& e, DWORD c) { return e.code < c; });
    // The end test must come first: a code above the last row, 0x80080005, gives the end iterator,
    // which must not be read. The second test then turns away a mere neighbour, such as 8 for 7.
    return it != std::end(messageTable) && it->code == code ? it->text : nullptr;
}

} // namespace

// Answers a copy that the caller owns, CR LF included. Code 0 has a row, so success gives a text
// and not nullopt.
std::optional<std::string> systemMessage(DWORD code)
{
    if (const char* text = find(code)) {
        return std::string(text);
    }
    // A COM result code that wraps a Win32 error (failure bit, facility 7).
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        // The low 16 bits are the Win32 code: 0x80070057 gives 0x57, that is 87, "The parameter is
        // incorrect." An inner code without a row falls through to nullopt.
        if (const char* text = find(code & 0xFFFFu)) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

std::string withoutLineBreak(std::string text)
{
    // Removes CR and LF in any order and number, but only at the end; breaks inside the text stay.
    // The empty test comes first because back() must not be called on an empty string, and a text
    // made only of breaks ends up empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string systemMessageLine(DWORD code)
{
    // The trim covers the fallback as well, which has no break to lose: 5 gives "Access is
    // denied." and 7, which has no row, gives "error 7".
    return withoutLineBreak(systemMessage(code).value_or("error " + std::to_string(code)));
}

std::string errorText(DWORD code)
{
    // The break has to go before the number is added, or it would split the line. The number is
    // the code as passed, in decimal, not the inner Win32 code: 0x80070005 gives "Access is
    // denied. (2147942405)".
    return withoutLineBreak(systemMessage(code).value_or("Unknown error")) + " (" + std::to_string(code) + ")";
}

} // namespace platform
