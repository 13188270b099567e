// The NV backup file as PhoneStorage.h describes it: the layout a backup writes (checked with
// Debian's python3-olefile, a reader independent of ours), the device storage names, the
// walk over devices and configurations, the failures of a restore, the order of the commits
// with a peer process writing into the configuration storage, and a commit that cannot write.
#include "PhoneStorage.h"
#include "OlefileListing.h"

#include "com/Ref.h"
#include "com/TaskMem.h"
#include "com/rpc/tests/ProcessLink.h"
#include "storage/StorageRemoting.h"
#include "storage/tests/StorageTestSupport.h"
#include "testing/Child.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace PhoneStorageTest_test {

using EmmcFlashTest::olefileListing;
using ZelkTest::TempFolder;

using StorageTest::elementMode;
// Used alike for the root and the storages in it, both on creating and on reopening a file.
constexpr DWORD storageMode = StorageTest::openWriteMode;

// The result is null if creation fails, as EXPECT does not stop the test. Tests put their elements
// in and then commit the root themselves.
Com::Ref<IStorage> newFile(const TempFolder& folder, const std::string& name)
{
    Com::Ref<IStorage> root;
    EXPECT_EQ(StgCreateDocfile(folder.windows(name).c_str(), STGM_CREATE | storageMode, 0, &root), S_OK);
    return root;
}

// Builds a tree from the inside out: fill adds and commits the children, then this storage is
// committed into its parent. The caller still has to commit the root. Without fill the storage
// stays empty.
void addStorage(IStorage* parent, const char16_t* name, const std::function<void(IStorage*)>& fill = {})
{
    Com::Ref<IStorage> storage;
    ASSERT_EQ(parent->CreateStorage(name, storageMode, 0, 0, &storage), S_OK);
    if (fill) {
        fill(storage.get());
    }
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
}

// The braces give a string of six bytes, zeros included; a literal would end at its first zero.
// Read as 16-bit words, low byte first, it is 2, 0, 0.
const std::string version{2, 0, 0, 0, 0, 0};

TEST(PhoneStorage, ANewBackupHoldsTheVersionStreamAndOneDeviceStorageWithItsConfiguration)
{
    TempFolder folder;
    {
        // The block ends the storage's life before another process reads the file.
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("backup.kvb").c_str(), 32767));
        EXPECT_NE(storage.GetConfigurationStorage(), nullptr);
        EXPECT_TRUE(storage.Close(true));
    }
    // The elements come first, in sorted order, then the contents of the stream asked for: the six
    // version bytes as hex.
    EXPECT_EQ(olefileListing(folder.native("backup.kvb"), {"File_Version"}),
              (std::vector<std::string>{"00032767", "00032767/default", "File_Version", "File_Version=020000000000"}));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"backup.kvb"});
}

TEST(PhoneStorage, ClosedWithoutCommitANewFileHoldsNothingAndAnOldOneStaysAsItWas)
{
    TempFolder folder;
    {
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("new.kvb").c_str(), 1));
        storage.Close(false);
    }
    // The listing also fails the test if the file cannot be read, so an empty result means a valid
    // compound file without even a version stream.
    EXPECT_TRUE(olefileListing(folder.native("new.kvb")).empty());

    {
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("old.kvb").c_str(), 1));
    } // the destructor commits
    const std::string old = folder.read("old.kvb");
    {
        CPhoneStorage storage;
        // Opens the existing file for another device, 2, so that both a new device storage and a
        // new stream are pending when it is closed.
        ASSERT_TRUE(storage.Create(folder.windows("old.kvb").c_str(), 2));
        Com::Ref<IStream> stream;
        // The stream is still held when Close runs, so closing must work with such a reference
        // open. Declared after storage, it is released before storage is destroyed.
        ASSERT_EQ(storage.GetConfigurationStorage()->CreateStream(u"NV", elementMode, 0, 0, &stream), S_OK);
        EXPECT_TRUE(storage.Close(false));
    }
    EXPECT_EQ(folder.read("old.kvb"), old);
    EXPECT_EQ(olefileListing(folder.native("old.kvb")),
              (std::vector<std::string>{"00000001", "00000001/default", "File_Version"}));
}

TEST(PhoneStorage, ABackupReplacesTheDevicesConfigurationAndAFileThatIsNoBackup)
{
    TempFolder folder;
    // Both rounds use the same file and device. The second must find the configuration empty,
    // although the first committed a stream into it.
    for (int round = 0; round < 2; ++round) {
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("b.kvb").c_str(), 12));
        IStorage* configuration = storage.GetConfigurationStorage();
        EXPECT_TRUE(StorageTest::elements(configuration).empty()) << "round " << round;
        StorageTest::createStream(configuration, round == 0 ? u"first" : u"second", "nv");
        ASSERT_TRUE(storage.Close(true));
    }
    EXPECT_EQ(olefileListing(folder.native("b.kvb")),
              (std::vector<std::string>{"00000012", "00000012/default", "00000012/default/second", "File_Version"}));

    // Create does not refuse a file that is no compound file: it starts a new backup in its place.
    folder.write("text.kvb", "no compound file");
    {
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("text.kvb").c_str(), 12));
        ASSERT_TRUE(storage.Close(true));
    }
    EXPECT_EQ(olefileListing(folder.native("text.kvb")),
              (std::vector<std::string>{"00000012", "00000012/default", "File_Version"}));
}

TEST(PhoneStorage, NegativeDeviceIdsKeepTheirSignAndTheirBackupsAreFound)
{
    // Ids from 32768 to 65535 are negative as 16 bits; their backups were once written and
    // never found again.
    const struct {
        // The storage name is eight characters with the sign among them, padded with zeros: -1
        // gives \"-0000001\", a minus and seven digits, while 32767 gives \"00032767\".
        int16_t id;
        const char* storage;
    } cases[] = {{-1, "-0000001"}, {-32768, "-0032768"}, {32767, "00032767"}, {0, "00000000"}};
    for (const auto& c : cases) {
        TempFolder folder;
        {
            CPhoneStorage storage;
            ASSERT_TRUE(storage.Create(folder.windows("b.kvb").c_str(), c.id));
            ASSERT_TRUE(storage.Close(true));
        }
        EXPECT_EQ(olefileListing(folder.native("b.kvb")),
                  (std::vector<std::string>{c.storage, std::string(c.storage) + "/default", "File_Version"}));
        CPhoneStorage restore;
        ASSERT_TRUE(restore.OpenRead(folder.windows("b.kvb").c_str()));
        int16_t number = 0;
        std::u16string name;
        ASSERT_TRUE(restore.GetFirstConfiguration(number, name)) << c.storage;
        // The name is turned back into the signed 16-bit number it was made from: \"-0032768\"
        // gives -32768.
        EXPECT_EQ(number, c.id);
        EXPECT_EQ(name, u"default");
        EXPECT_TRUE(restore.OpenConfiguration(number, name.c_str()));
        EXPECT_NE(restore.GetConfigurationStorage(), nullptr);
        EXPECT_TRUE(restore.Close(true)) << "a file opened to read has nothing to commit";
    }
}

TEST(PhoneStorage, DevicesAreTheNumberedRootStoragesInTheFilesOrder)
{
    TempFolder folder;
    {
        auto root = newFile(folder, "d.kvb");
        StorageTest::createStream(root.get(), u"File_Version", std::string{3, 0, 1, 0, 4, 0});
        // A compound file sorts shorter names before longer ones, so these come back as \"9\",
        // \"10\", \"abc\", \"00000002\". \"abc\" is no number and is left out, which gives 9, 10,
        // 2.
        for (const char16_t* name : {u"9", u"10", u"abc", u"00000002"}) {
            addStorage(root.get(), name, [](IStorage* device) { addStorage(device, u"cfg"); });
        }
        // Has a number for a name but is a stream, so it is not taken for a device.
        StorageTest::createStream(root.get(), u"5", "stream");
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    {
        CPhoneStorageFile file;
        ASSERT_TRUE(file.OpenRead(folder.windows("d.kvb").c_str())) << "other version words are accepted";
        file.EnumerateDevices();
        EXPECT_EQ(file.GetDeviceNumbers(), (std::vector<int32_t>{9, 10, 2}));
        int16_t number = 0;
        std::u16string name;
        EXPECT_FALSE(file.GetFirstConfiguration(number, name)) << "\"00000009\" does not exist: the walk stops";
    }
    {
        Com::Ref<IStorage> root;
        ASSERT_EQ(StgOpenStorage(folder.windows("d.kvb").c_str(), nullptr, storageMode, nullptr, 0, &root), S_OK);
        addStorage(root.get(), u"00000009", [](IStorage* device) {
            // A stream inside the device, to show that configurations are storages alone.
            StorageTest::createStream(device, u"not a configuration", "");
            addStorage(device, u"first");
            addStorage(device, u"second-one");
        });
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    CPhoneStorageFile file;
    ASSERT_TRUE(file.OpenRead(folder.windows("d.kvb").c_str()));
    int16_t number = 0;
    std::u16string name;
    ASSERT_TRUE(file.GetFirstConfiguration(number, name));
    EXPECT_EQ(number, 9);
    EXPECT_EQ(name, u"first");
    // \"9\" and \"00000009\" both read as 9, so the number appears twice: duplicates are not
    // merged.
    EXPECT_EQ(file.GetDeviceNumbers(), (std::vector<int32_t>{9, 10, 2, 9}));
    // The storages of device 9 only: "00000010" is missing, and the walk ends there.
    ASSERT_EQ(file.GetConfigurations().size(), 2u);
    // Device 9 is looked up as \"00000009\" and gives two configurations. \"00000002\" has one as
    // well, but it comes after the missing \"00000010\" and is not reached; with it the count
    // would be 3.
    EXPECT_EQ(file.GetConfigurations()[1].name, u"second-one");
}

TEST(PhoneStorage, ARestoreFromAFileWithoutAConfigurationFailsAndChangesNothing)
{
    TempFolder folder;
    {
        auto root = newFile(folder, "nodevice.kvb");
        StorageTest::createStream(root.get(), u"File_Version", version);
        // Holds a configuration, but under a name that is no number, so there is no device to find
        // it in.
        addStorage(root.get(), u"abc", [](IStorage* s) { addStorage(s, u"default"); });
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    {
        auto root = newFile(folder, "empty-device.kvb");
        StorageTest::createStream(root.get(), u"File_Version", version);
        addStorage(root.get(), u"00000007", [](IStorage* s) { StorageTest::createStream(s, u"loose", "x"); });
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    {
        auto root = newFile(folder, "noversion.kvb");
        addStorage(root.get(), u"00000007", [](IStorage* s) { addStorage(s, u"default"); });
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    {
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("good.kvb").c_str(), 7));
    }
    const std::string good = folder.read("good.kvb");
    folder.write("truncated.kvb", good.substr(0, good.size() / 2));
    // Longer than the 512-byte header of a compound file, so it is the content that is wrong and
    // not the length.
    folder.write("text.kvb", std::string(2048, 'x'));

    const struct {
        const char* file;
        bool opens;
    } cases[] = {
        {"nodevice.kvb", true},   {"empty-device.kvb", true}, {"noversion.kvb", false},
        {"truncated.kvb", false}, {"text.kvb", false},        {"missing.kvb", false},
    };
    for (const auto& c : cases) {
        // A missing file counts as empty here, so the same comparison below serves for it too.
        const std::string before = folder.exists(c.file) ? folder.read(c.file) : "";
        {
            CPhoneStorage restore;
            ASSERT_EQ(restore.OpenRead(folder.windows(c.file).c_str()), c.opens) << c.file;
            int16_t number = 0;
            std::u16string name;
            // These calls are made even where OpenRead failed: on a storage without a file they
            // must return false. A null configuration name is refused as well.
            EXPECT_FALSE(restore.GetFirstConfiguration(number, name)) << c.file;
            EXPECT_FALSE(restore.OpenConfiguration(7, u"default")) << c.file;
            EXPECT_FALSE(restore.OpenConfiguration(7, nullptr)) << c.file;
            EXPECT_EQ(restore.GetConfigurationStorage(), nullptr);
        } // the destructors commit what they may
        EXPECT_EQ(folder.exists(c.file) ? folder.read(c.file) : "", before) << c.file;
    }
    EXPECT_FALSE(folder.exists("missing.kvb"));
    // Four files written as compound files, the truncated one and the text file make 6.
    EXPECT_EQ(folder.names().size(), 6u) << "no temporary file stays";
}

// A peer process: takes the storage offered at the socket path, creates the stream "NV" in it
// with a few bytes, lets go of it and says 'W'; ends when the parent says so.
const ZelkTest::ChildRole nvWriter("phone-storage-nv-writer", [](const std::string& path) {
    // The exit codes tell the steps apart: 1 for no connection, 2 for no root storage.
    auto connection = Com::Rpc::Connection::open(RpcTest::connectTo(path));
    if (!connection) {
        return 1;
    }
    IStorage* configuration = nullptr;
    if (connection->getRoot(&configuration) != S_OK) {
        return 2;
    }
    IStream* stream = nullptr;
    HRESULT hr = configuration->CreateStream(u"NV", STGM_CREATE | elementMode, 0, 0, &stream);
    if (SUCCEEDED(hr)) {
        // The escape \\x03 ends at the n, which is no hex digit, so the bytes are 01 02 03 6e 76,
        // the five the test looks for in the file.
        hr = stream->Write("\x01\x02\x03nv", 5, nullptr);
    }
    if (stream != nullptr) {
        stream->Release();
    }
    // Stream and storage are released before the byte goes out, so once the parent receives 'W'
    // this process no longer uses its storage.
    configuration->Release();
    ZelkTest::toParent(SUCCEEDED(hr) ? 'W' : 'F');
    // Waits for a byte from the parent, which keeps the connection up while the parent makes its
    // checks.
    ZelkTest::fromParent();
    connection->close();
    return 0;
});

// A peer process that tries to open the backup at the path and says whether it could ('O') or
// not ('N').
const ZelkTest::ChildRole opener("phone-storage-opener", [](const std::string& path) {
    CPhoneStorageFile file;
    // Widens the path character by character, which is right for ASCII paths alone.
    const std::u16string windows(path.begin(), path.end());
    ZelkTest::toParent(file.OpenRead(windows.c_str()) ? 'O' : 'N');
    return 0;
});

TEST(PhoneStorage, APeerWritesIntoTheConfigurationAndTheOwnersCloseCommitsIt)
{
    TempFolder folder;
    CPhoneStorage storage;
    ASSERT_TRUE(storage.Create(folder.windows("peer.kvb").c_str(), 32767));

    const std::string socket = folder.native("link");
    // The listener exists before the child starts, so the child's connection attempt finds it.
    RpcTest::Listener listener(socket);
    ZelkTest::Child child("phone-storage-nv-writer", socket);
    const int descriptor = listener.accept();
    ASSERT_GE(descriptor, 0);
    Com::Rpc::ConnectionOptions offer;
    // The peer is handed the configuration storage alone, not the root of the file.
    offer.root = storage.GetConfigurationStorage();
    auto connection = Com::Rpc::Connection::open(descriptor, offer);
    ASSERT_TRUE(connection);
    ASSERT_EQ(child.receive(), 'W');

    // While the owner holds the file, another process cannot open it.
    ZelkTest::Child other("phone-storage-opener", folder.native("peer.kvb"));
    EXPECT_EQ(other.receive(), 'N');
    EXPECT_EQ(other.finish(), 0u);

    child.send('q');
    // The order matters: the peer ends, the connection is closed, and then the owner commits, when
    // no call from outside can still change the storage.
    EXPECT_EQ(child.finish(), 0u);
    connection->close();
    EXPECT_TRUE(storage.Close(true));

    EXPECT_EQ(olefileListing(folder.native("peer.kvb"), {"00032767/default/NV"}),
              (std::vector<std::string>{"00032767", "00032767/default", "00032767/default/NV", "File_Version",
                                        "00032767/default/NV=0102036e76"}));
    // The same path opens now, so the 'N' before came from the owner's hold on the file and not
    // from the form of the path.
    ZelkTest::Child after("phone-storage-opener", folder.native("peer.kvb"));
    EXPECT_EQ(after.receive(), 'O') << "closed, the file is free";
}

TEST(PhoneStorage, ACommitIntoAReadOnlyFolderFailsAndTheOldFileStays)
{
    TempFolder folder;
    {
        CPhoneStorage storage;
        ASSERT_TRUE(storage.Create(folder.windows("ro.kvb").c_str(), 3));
    }
    // The file is then made writable for everyone and the folder is not, so that a failure can be
    // put down to the folder.
    const std::string before = folder.read("ro.kvb");
    ::chmod(folder.native("ro.kvb").c_str(), 0666);
    ::chmod(folder.native().c_str(), 0555);

    // The superuser writes into any folder: the backup runs without root's rights.
    EXPECT_TRUE(ZelkTest::runWithoutRoot([&] {
        CPhoneStorage storage;
        // A Create that fails returns false and fails the test, so true means just one thing: the
        // file was opened and the commit did not succeed.
        if (!storage.Create(folder.windows("ro.kvb").c_str(), 4)) {
            return false;
        }
        return !storage.Close(true);
    })) << "the commit succeeded";
    EXPECT_EQ(folder.read("ro.kvb"), before);
    // A failed commit must not leave a temporary file in the folder either.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ro.kvb"});
}

} // namespace PhoneStorageTest_test
