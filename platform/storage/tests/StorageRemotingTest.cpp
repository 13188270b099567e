// Storages, streams and enumerators called through a connection (two ends in this process):
// names, element lists, byte buffers and records cross; reserved pointers and local-only
// methods send nothing; what the far end writes reaches the file at the near end's commit.
#include "StorageTestSupport.h"

#include "storage/StorageRemoting.h"

#include <gtest/gtest.h>

#include <cstring>

namespace StorageRemotingTest_test {

using namespace StorageTest;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;

class Crossing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(StgCreateDocfile(folder.windows("r.stg").c_str(), createMode, 0, &root), S_OK);
        ConnectionOptions offer;
        offer.root = root.get();
        std::tie(near, far) = Connection::openPair(offer, {});
        ASSERT_TRUE(near && far);
        ASSERT_EQ(far->getRoot(&remote), S_OK);
    }
    void TearDown() override
    {
        remote.reset();
        if (far) {
            far->close();
        }
        if (near) {
            near->close();
        }
    }

    ZelkTest::TempFolder folder;
    Com::Ref<IStorage> root;
    std::shared_ptr<Connection> near;
    std::shared_ptr<Connection> far;
    Com::Ref<IStorage> remote;
};

TEST_F(Crossing, StreamsAreCreatedWrittenAndReadFromAfar)
{
    Com::Ref<IStream> stream;
    ASSERT_EQ(remote->CreateStream(u"Data", STGM_CREATE | elementMode, 0, 0, &stream), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("hello", 5, &written), S_OK);
    EXPECT_EQ(written, 5u);
    LARGE_INTEGER back{};
    back.QuadPart = -4;
    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(back, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 1u);
    char buffer[8] = {};
    ULONG read = 0;
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "ello");

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(narrow(stat.pwcsName), "Data");
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    CoTaskMemFree(stat.pwcsName);

    Com::Ref<IStream> copy;
    EXPECT_EQ(stream->CopyTo(nullptr, {}, nullptr, nullptr), E_NOTIMPL) << "local-only";
    stream.reset();

    Com::Ref<IStorage> sub;
    ASSERT_EQ(remote->CreateStorage(u"Sub", STGM_TRANSACTED | elementMode, 0, 0, &sub), S_OK);
    createStream(sub.get(), u"inner", "x");
    ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
    sub.reset();
    ASSERT_EQ(remote->Commit(STGC_DEFAULT), S_OK);

    // The near end reads what the far end committed, from the file.
    root.reset();
    Com::Ref<IStorage> reopened;
    remote.reset();
    far->close();
    near->close();
    ASSERT_TRUE(near->waitCallsEnded(30000)); // the last call's stub lets go of the root after its reply
    ASSERT_EQ(StgOpenStorage(folder.windows("r.stg").c_str(), nullptr, openReadMode, nullptr, 0, &reopened), S_OK);
    EXPECT_EQ(readStream(reopened.get(), u"Data"), "hello");
    EXPECT_EQ(elements(reopened.get()),
              (std::vector<std::pair<std::string, DWORD>>{{"Sub", STGTY_STORAGE}, {"Data", STGTY_STREAM}}));
}

TEST_F(Crossing, ElementListsNamesAndReservedParametersCross)
{
    for (const char16_t* name : {u"b", u"a", u"cc"}) {
        createStream(root.get(), name, "12");
    }
    EXPECT_EQ(elements(remote.get()), (std::vector<std::pair<std::string, DWORD>>{
                                          {"a", STGTY_STREAM}, {"b", STGTY_STREAM}, {"cc", STGTY_STREAM}}));
    Com::Ref<IEnumSTATSTG> walk;
    ASSERT_EQ(remote->EnumElements(0, nullptr, 0, &walk), S_OK);
    STATSTG stats[3]{};
    ULONG fetched = 0;
    ASSERT_EQ(walk->Next(3, stats, &fetched), S_OK);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(stats[2].cbSize.QuadPart, 2u);
    for (auto& stat : stats) {
        CoTaskMemFree(stat.pwcsName);
    }

    int reserved = 0;
    EXPECT_EQ(remote->EnumElements(0, &reserved, 0, &walk), E_INVALIDARG) << "refused before it is sent";
    Com::Ref<IStream> stream;
    EXPECT_EQ(remote->OpenStream(u"a", &reserved, elementMode, 0, &stream), E_INVALIDARG);

    // An exclusion list crosses and is refused by the storage itself.
    OLECHAR name[] = u"a";
    OLECHAR* list[] = {name, nullptr};
    Com::Ref<IStorage> sub;
    EXPECT_EQ(remote->OpenStorage(u"a", nullptr, openWriteMode, list, 0, &sub), STG_E_INVALIDPARAMETER);
    // Names that the storage refuses cross as they are, null included.
    EXPECT_EQ(remote->DestroyElement(nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(remote->DestroyElement(u"a/b"), STG_E_INVALIDNAME);
    EXPECT_EQ(remote->DestroyElement(u"B"), S_OK);
    EXPECT_EQ(elements(root.get()).size(), 2u);
}

} // namespace StorageRemotingTest_test
