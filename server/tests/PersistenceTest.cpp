// The persistence object that the start-up chooses (SelectPersistence, TovikPersist.h): the
// registry persistence without a configured folder, else the text-file persistence, which reads
// "ZELK_Server.ini" of that folder at once and writes it back, normalised, at each save.
#include "ServerStart.h"
#include "TovikPersist.h"

#include "IniFolderValue.h"

#include "testing/TempFolder.h"

#include "win32/process/DebugOutput.h"
#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace PersistenceTest_test {

namespace fs = std::filesystem;

using ServerTest::setIniFolder;

// The persistence object is the process's: each test puts back none.
class Persistence : public ::testing::Test {
protected:
    ~Persistence() override { SetPersistence(nullptr); }

    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
};

const std::string initialServer =
    "rectype=server, autoshut=1, tcpipenab=0, tcpipport=0, tcpipaddr=0, tcpipmapmode=0\r\n";

TEST_F(Persistence, WithoutTheValueTheRegistryPersistenceKeepsNothing)
{
    SelectPersistence();
    ASSERT_NE(GetPersistence(), nullptr);
    EXPECT_NE(dynamic_cast<Zelk::Registry*>(GetPersistence()), nullptr);
    EXPECT_EQ(GetPersistence()->save(), 0);
    EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

TEST_F(Persistence, AConfiguredFolderWithAFileGetsItBackNormalised)
{
    folder.write("ZELK_Server.ini", "rectype=comment, comment=\"mine\"\r\n"
                                    "rectype=server, tcpipenab=1, tcpipport=2500, tcpipaddr=C0A8010A\n"
                                    "rectype=port, port=com4, state=0, label=\"four\"\r\n"
                                    "rectype=port, port=COM2, state=1\r\n");
    setIniFolder(folder.windows() + u"\\");
    SelectPersistence();
    ASSERT_NE(dynamic_cast<CTovikINIFile*>(GetPersistence()), nullptr);
    EXPECT_EQ(folder.read("ZELK_Server.ini").substr(0, 9), "rectype=c") << "read, not written, at the choice";
    EXPECT_EQ(GetPersistence()->save(), 0);
    EXPECT_EQ(folder.read("ZELK_Server.ini"),
              "rectype=port, port=COM2, state=1, label=\"COM2\"\r\n"
              "rectype=port, port=COM4, state=0, label=\"four\"\r\n"
              "rectype=server, autoshut=1, tcpipenab=1, tcpipport=2500, tcpipaddr=C0A8010A, tcpipmapmode=0\r\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ZELK_Server.ini"});
}

TEST_F(Persistence, AnEmptyFolderGetsTheDefaultPortAndTheInitialServerRecord)
{
    setIniFolder(folder.windows() + u"\\");
    SelectPersistence();
    EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "nothing is written at the choice";
    EXPECT_EQ(GetPersistence()->save(), 0);
    EXPECT_EQ(folder.read("ZELK_Server.ini"), "rectype=port, port=COM1, state=1, label=\"COM1\"\r\n" + initialServer);
}

// The value names a folder, with or without its closing backslash: the file lands in it.
TEST_F(Persistence, WithoutAClosingBackslashTheFileLandsInTheFolderNamed)
{
    fs::create_directory(folder.native("sub"));
    setIniFolder(folder.windows("sub"));
    SelectPersistence();
    EXPECT_EQ(GetPersistence()->save(), 0);
    EXPECT_TRUE(folder.exists("sub/ZELK_Server.ini"));
    EXPECT_FALSE(folder.exists("ZELK_Server.ini"));
}

TEST_F(Persistence, AFailedSaveIsTracedAndAnsweredZero)
{
    // A folder in the file's place: the load gives the default port, the save cannot replace it.
    fs::create_directory(folder.native("ZELK_Server.ini"));
    setIniFolder(folder.windows() + u"\\");
    SelectPersistence();
    std::vector<std::string> lines;
    const platform::DebugOutputHook previous =
        platform::setDebugOutputHook([&](std::string_view text) { lines.emplace_back(text); });
    const int32_t answer = GetPersistence()->save();
    platform::setDebugOutputHook(previous);
    EXPECT_EQ(answer, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("warning: the port text file " + platform::toAnsi(folder.windows()) +
                            "\\ZELK_Server.ini was not saved: "),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(fs::is_directory(folder.native("ZELK_Server.ini")));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"ZELK_Server.ini"}) << "no temporary file";
}

} // namespace PersistenceTest_test
