// The download file list created by its class id from its registered library: the entries read
// back in the order they were added, null and empty paths kept apart, and the refusals.
#include "packet/ComponentLibrary.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/DownloadAgent.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

namespace DownloadFileListTest_test {

// Each test starts with a new, empty list. The library must be registered before CoCreateInstance
// can find the class. An ASSERT that fails in SetUp keeps gtest from running the test body, so the
// bodies use the list without checking it.
class DownloadFileList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Zelk::Outside::registerLibraryFile(ZELK_DOWNLOADFILELIST_LIBRARY, true), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DownloadFileList, nullptr, CLSCTX_ALL, COM_IID_OUT(&list)), S_OK);
        ASSERT_TRUE(list);
    }
    ZelkTest::StateRoot root;
    Com::Ref<IDownloadFileList> list;
};

TEST_F(DownloadFileList, EntriesComeBackInTheOrderTheyWereAdded)
{
    // Starts at -1 so that a get_Count which succeeds without writing does not pass for an empty
    // list.
    LONG count = -1;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Com::OwnedBstr programmer(SysAllocString(u"/images/prog_firehose.mbn"));
    Com::OwnedBstr empty(SysAllocString(u""));
    ASSERT_EQ(list->AddFile(17, programmer.get()), S_OK);
    ASSERT_EQ(list->AddFile(22, nullptr), S_OK);
    ASSERT_EQ(list->AddFile(19, empty.get()), S_OK);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);

    // The kinds are out of numeric order on purpose for the check: a list sorted by kind would
    // give 19 at index 1, where 22 is expected.
    const struct {
        LONG kind;
        const char16_t* path;
    } expected[] = {{17, u"/images/prog_firehose.mbn"}, {22, nullptr}, {19, u""}};
    for (LONG i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        LONG kind = 0;
        Com::OwnedBstr path;
        ASSERT_EQ(list->GetFile(i, &kind, &path), S_OK);
        EXPECT_EQ(kind, expected[i].kind);
        if (expected[i].path == nullptr) {
            EXPECT_EQ(path.get(), nullptr) << "an entry without a path stays without one";
        } else {
            // SysStringLen gives 0 for a null BSTR, so without this check a null path would pass
            // as the empty one.
            ASSERT_NE(path.get(), nullptr);
            EXPECT_EQ(std::u16string(path.get(), SysStringLen(path.get())), expected[i].path);
        }
    }
}

TEST_F(DownloadFileList, IndexesOutsideTheListAndNullOutputsAreRefused)
{
    Com::OwnedBstr path(SysAllocString(u"boot.img"));
    ASSERT_EQ(list->AddFile(19, path.get()), S_OK);
    // With one entry only index 0 is valid; 1 is the first index past the end.
    for (LONG index : {-1, 1, 1000}) {
        LONG kind = 7;
        // A non-null start value shows that a refused call sets the path to null, while the kind
        // keeps its 7.
        BSTR out = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(list->GetFile(index, &kind, &out), E_INVALIDARG) << index;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(kind, 7) << "nothing written for a refused index";
    }
    BSTR out = nullptr;
    LONG kind = 0;
    // Index 0 exists, so only the null output can cause the refusal.
    EXPECT_EQ(list->GetFile(0, nullptr, &out), E_POINTER);
    EXPECT_EQ(list->GetFile(0, &kind, nullptr), E_POINTER);
    EXPECT_EQ(list->get_Count(nullptr), E_POINTER);
}

} // namespace DownloadFileListTest_test
