// Pellinor read as a data file, as the program reads it: a text for every error id the download
// agent raises, nothing for another id, and the table gone with the handle.
#include "contract/DownloadAgent.h"
#include "win32/Errors.h"
#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/modules/Library.h"
#include "win32/modules/Resources.h"

#include <gtest/gtest.h>

#include <string>

namespace PellinorTest_test {

// As a data file the library only lends its resources, and none of its code runs. The caller frees
// the handle.
HMODULE loadPellinor()
{
    const std::u16string path = platform::fromNative(ZELK_PELLINOR_LIBRARY);
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// LoadStringW returns the count of characters without the terminator, and 0 for an id it does not
// find, so a missing text comes back as an empty string.
std::u16string text(HMODULE module, UINT id)
{
    WCHAR buffer[200];
    const int length = LoadStringW(module, id, buffer, 200);
    return std::u16string(buffer, static_cast<size_t>(length));
}

TEST(Pellinor, EveryErrorIdTheAgentRaisesHasItsText)
{
    HMODULE module = loadPellinor();
    ASSERT_NE(module, nullptr) << GetLastError();
    // Kept by hand beside the nine entries of the table: an id added to the agent has to be added
    // here too, or its missing text goes unnoticed.
    const TovikAgentError ids[] = {agentErrorNoPhone,        agentErrorPhoneFailed, agentErrorBadCode,
                                   agentErrorNvItemRefused,  agentErrorStorage,     agentErrorNoNvItems,
                                   agentErrorFileUnreadable, agentErrorNoFiles,     agentErrorImageRefused};
    for (TovikAgentError id : ids) {
        EXPECT_FALSE(text(module, id).empty()) << id;
    }
    EXPECT_EQ(text(module, agentErrorBadCode), u"The phone refused the programming code.");
    // 103 lies outside the table's ids, 2001 to 2009. The error is read before another call can
    // replace it.
    EXPECT_TRUE(text(module, 103).empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(text(module, agentErrorBadCode).empty()) << "the table goes with the handle";
}

TEST(Pellinor, ALongTextIsCutToTheBuffer)
{
    HMODULE module = loadPellinor();
    ASSERT_NE(module, nullptr);
    WCHAR buffer[8];
    // Eight characters of room hold seven of the text and the terminator, which the returned count
    // leaves out.
    EXPECT_EQ(LoadStringW(module, agentErrorBadCode, buffer, 8), 7);
    EXPECT_EQ(std::u16string(buffer), u"The pho");
    FreeLibrary(module);
}

TEST(Pellinor, AMissingLibraryIsNotFound)
{
    const std::u16string path = platform::fromNative(std::string(ZELK_PELLINOR_LIBRARY) + ".missing");
    EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

} // namespace PellinorTest_test
