/*
 * Opens, reads, writes, seeks and closes real files in a temporary folder through System::Io::File
 * and through the Xtl stream classes. The two big open tables give each row its own file: "old" is
 * put there if the row wants it, the open is tried, its message is compared, and then the contents
 * on disk are checked. thrown() turns an exception into strings for these comparisons. Contents
 * are read back outside the object under test, so data must be flushed or closed first.
 */
#include "System/Io/File.h"
#include "System/FileSystem.h"
#include "Xtl/Fstream.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <istream>

namespace FileTest_test {

namespace fs = std::filesystem;
using namespace System::Io;
using System::Path;
using Xtl::OpenMode;
namespace Ios = Xtl::Ios;

// Flat copy of what was caught. location is empty unless it was a Lang::Exception, and
// errnoException separates failures of a system call from plain misuse errors.
struct Thrown {
    std::string message;
    std::string location;
    bool errnoException = false;
};

// When f returns normally the message is "(nothing thrown)", which the tables compare against to
// mean success.
Thrown thrown(const std::function<void()>& f)
{
    const ZelkTest::Thrown t = ZelkTest::thrown(f);
    const auto* e = t.as<Lang::Exception>();
    return {t.message(), e ? Xtl::string_cast<std::string>(e->getLocation()) : "",
            t.as<Lang::ErrnoException>() != nullptr};
}

std::string text(const Path& path)
{
    return Xtl::string_cast<std::string>(path.c_str());
}

class IoFile : public ::testing::Test {
protected:
    // The classes under test take this Windows spelling of a name; std::filesystem calls need
    // folder.native() instead.
    Path path(const std::string& name) const { return Path(folder.windows(name)); }

    ZelkTest::TempFolder folder;
};

const std::string noSuchFile =
    "No such file or directory. The specified file or directory does not exist or cannot be found. This message can "
    "occur whenever a specified file does not exist or a component of a path does not specify an existing directory.";

TEST_F(IoFile, OpenForEveryDispositionAccessAndAppend)
{
    // A row with a failure skips the read and write, so its read value is unused. On a successful
    // row a null read skips the read. A null content means that no file may be left.
    struct Case {
        uint32_t disposition;
        uint32_t access;
        bool append;
        bool exists;
        const char* failure; // "exists", "missing", "mode", "open", or null
        const char* read;    // what a read of 8 bytes gives, when readable
        const char* content; // after writing "NEW" when writable
    };
    // The write lands where the read left the position. With "old" opened as "rb+", the 8-byte
    // read returns 3 and stops at 3, so "NEW" gives "oldNEW"; without that read it would overwrite
    // the start. The rows expecting "mode" must be refused with "old" untouched.
    const Case cases[] = {
        {CreateNew, AccessWrite, false, false, nullptr, nullptr, "NEW"},
        {CreateNew, AccessReadWrite, false, false, nullptr, "", "NEW"},
        {CreateNew, AccessRead, false, true, "exists", nullptr, "old"},
        {CreateAlways, AccessWrite, false, true, nullptr, nullptr, "NEW"},
        {CreateAlways, AccessReadWrite, true, true, nullptr, "", "NEW"},
        {CreateAlways, AccessRead, false, true, "open", nullptr, nullptr}, // deleted, then nothing to read
        {OpenExisting, AccessRead, false, true, nullptr, "old", "old"},
        {OpenExisting, AccessRead, false, false, "missing", nullptr, nullptr},
        {OpenExisting, AccessWrite, false, true, nullptr, nullptr, "NEW"}, // "wb" empties
        {OpenExisting, AccessWrite, true, true, nullptr, nullptr, "oldNEW"},
        {OpenExisting, AccessReadWrite, false, true, nullptr, "old", "oldNEW"}, // "rb+" keeps
        {OpenAlways, AccessReadWrite, false, false, nullptr, "", "NEW"},        // "wb+" creates
        {OpenAlways, AccessReadWrite, true, true, nullptr, "old", "oldNEW"},
        {OpenAlways, AccessWrite, false, false, nullptr, nullptr, "NEW"},
        {TruncateExisting, AccessReadWrite, false, true, nullptr, "", "NEW"},
        {TruncateExisting, AccessWrite, false, false, "missing", nullptr, nullptr},
        {OpenExisting, 0, false, true, "mode", nullptr, "old"},
        {OpenExisting, 4, false, true, "mode", nullptr, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "f" + std::to_string(n++);
        SCOPED_TRACE(name);
        if (c.exists) {
            folder.write(name, "old");
        }
        auto file = Rc::Heap<File>::create();
        const Thrown t = thrown([&] { file->open(path(name), c.disposition, c.access, ShareNone, c.append); });
        if (c.failure) {
            // The last branch is the failure "open": the disposition checks passed and the open
            // call itself failed, so the errno text follows the path.
            const std::string expected =
                std::string(c.failure) == "exists"    ? "File: " + text(path(name)) + " already exists."
                : std::string(c.failure) == "missing" ? "File: " + text(path(name)) + " does not exist."
                : std::string(c.failure) == "mode"    ? "Illegal Open Mode"
                                                   : "Failed to Open File \"" + text(path(name)) + "\": " + noSuchFile;
            EXPECT_EQ(t.message, expected);
            EXPECT_FALSE(file->isOpen());
        } else {
            // An ASSERT, because going on with a file that is not open would make the read or
            // write below throw out of the test.
            ASSERT_EQ(t.message, "(nothing thrown)");
            if (c.read) {
                unsigned char buffer[8];
                const size_t got = file->read(buffer, sizeof buffer);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), c.read);
            }
            if (c.access & AccessWrite) {
                EXPECT_EQ(file->write(reinterpret_cast<const unsigned char*>("NEW"), 3), 3u);
            }
            // Closing pushes buffered bytes to disk; the check of the contents below could
            // otherwise miss "NEW".
            file->close();
        }
        EXPECT_EQ(folder.exists(name), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(folder.read(name), c.content);
        }
    }
}

TEST_F(IoFile, RequirementsOfThePath)
{
    // A directory suits neither disposition: OpenExisting reports it as missing although the name
    // exists, while CreateNew reports the name as taken. OpenAlways makes neither demand, so it
    // passes below.
    fs::create_directory(folder.native("dir"));
    EXPECT_EQ(thrown([&] { verifyOpenRequirements(path("dir"), OpenExisting); }).message,
              "File: " + text(path("dir")) + " does not exist.");
    EXPECT_EQ(thrown([&] { verifyOpenRequirements(path("dir"), CreateNew); }).message,
              "File: " + text(path("dir")) + " already exists.");
    EXPECT_EQ(thrown([] { verifyOpenRequirements(Path(), CreateNew); }).message, "File:  already exists.");
    EXPECT_EQ(thrown([] { verifyOpenRequirements(Path(), TruncateExisting); }).message, "File:  does not exist.");
    EXPECT_NO_THROW(verifyOpenRequirements(path("dir"), OpenAlways));

    struct Mode {
        uint32_t disposition, access;
        bool append, exists;
        const char* mode;
    };
    folder.write("e", "x");
    // Append is ignored without write access ("rb") and gives way to truncation ("wb+").
    // OpenAlways with read and write depends on the disk: "rb+" keeps an existing file but would
    // fail on a missing one, so a missing one gets "wb+", which creates it.
    for (const Mode& m :
         {Mode{OpenAlways, AccessRead, true, false, "rb"}, Mode{OpenAlways, AccessWrite, true, false, "ab"},
          Mode{OpenAlways, AccessWrite, false, true, "wb"}, Mode{TruncateExisting, AccessReadWrite, true, true, "wb+"},
          Mode{OpenAlways, AccessReadWrite, true, true, "ab+"}, Mode{OpenAlways, AccessReadWrite, false, true, "rb+"},
          Mode{OpenAlways, AccessReadWrite, false, false, "wb+"}}) {
        EXPECT_EQ(buildModeString(path(m.exists ? "e" : "none"), m.disposition, m.access, m.append), m.mode);
    }
}

TEST_F(IoFile, AFailedOpenIsAnUntracedErrnoException)
{
    auto first = Rc::Heap<File>::create();
    // ShareNone makes this first holder refuse others, so the ShareReadWrite that second asks for
    // does not help it.
    first->open(path("shared"), CreateNew, AccessWrite, ShareNone, false);
    auto second = Rc::Heap<File>::create();
    // Has to start before the open and be ended by GetCapturedStderr; the empty output shows that
    // the failure printed nothing.
    testing::internal::CaptureStderr();
    const Thrown t = thrown([&] { second->open(path("shared"), OpenExisting, AccessRead, ShareReadWrite, false); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(t.errnoException);
    EXPECT_EQ(t.location, "Unknown Location");
    // rfind with start 0 gives 0 just when the message begins with this text; whatever follows the
    // short reason is left unchecked.
    EXPECT_EQ(t.message.rfind("Failed to Open File \"" + text(path("shared")) + "\": Permission denied.", 0), 0u)
        << t.message;
    first->close();
    // The same object is used again, so a failed open must leave nothing behind that counts as
    // open.
    EXPECT_NO_THROW(second->open(path("shared"), OpenExisting, AccessRead, ShareReadWrite, false));
}

TEST_F(IoFile, MisuseMessages)
{
    auto file = Rc::Heap<File>::create();
    unsigned char byte = 0;
    EXPECT_EQ(file->read(&byte, 0), 0u); // nothing asked, nothing checked
    EXPECT_EQ(file->write(nullptr, 0), 0u);
    // Each read and write here asks for one byte, since a zero count returns before the open
    // check.
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { file->read(&byte, 1); }, [&] { file->write(&byte, 1); },
                                            [&] { file->seek(0, 0); }, [&] { file->flush(); }, [&] { file->eof(); }}) {
        EXPECT_EQ(thrown(call).message, "file is not open");
    }
    EXPECT_NO_THROW(file->close());

    file->open(path("m"), CreateNew, AccessReadWrite, ShareNone, false);
    EXPECT_EQ(thrown([&] { file->read(nullptr, 1); }).message, "read buffer is NULL");
    EXPECT_EQ(thrown([&] { file->write(nullptr, 1); }).message, "write buffer is NULL");
    // A refused second open must leave the current stream alone: the seeks below still fail with
    // their own message, not with "file is not open".
    EXPECT_EQ(thrown([&] { file->open(path("m"), OpenExisting, AccessRead, ShareNone, false); }).message,
              "File already open");
    EXPECT_EQ(thrown([&] { file->openTemp(); }).message, "File already open");
    EXPECT_EQ(thrown([&] { file->seek(0, 3); }).message, "seek failed");
    EXPECT_EQ(thrown([&] { file->seek(-1, 0); }).message, "seek failed");
}

TEST_F(IoFile, ReadingWritingAndPositions)
{
    auto file = Rc::Heap<File>::create();
    file->open(path("rw"), CreateNew, AccessReadWrite, ShareNone, false);
    // Six bytes go in. Seeking to 1 and reading 2 leaves the position at 3, so X replaces "d" and
    // the position becomes 4; one back from the end is 6 - 1 = 5.
    file->write(reinterpret_cast<const unsigned char*>("abcdef"), 6);
    unsigned char buffer[8];
    EXPECT_EQ(file->read(buffer, 8), 0u); // straight after a write: at the end
    EXPECT_TRUE(file->eof());
    EXPECT_EQ(file->seek(1, SeekBegin), 1);
    EXPECT_EQ(file->read(buffer, 2), 2u);
    // C streams need a flush or a positioning call between reading and writing. The caller makes
    // none here, so File has to handle the switch itself.
    file->write(reinterpret_cast<const unsigned char*>("X"), 1); // straight after a read
    EXPECT_EQ(file->seek(0, SeekCurrent), 4);
    EXPECT_EQ(file->seek(-1, SeekEnd), 5);
    file->setSize(1);
    EXPECT_EQ(file->seek(0, SeekEnd), 6); // setSize does nothing
    // The file is still open when its contents are compared, so the bytes must be out of the
    // stream buffer by then.
    file->flush();
    EXPECT_EQ(folder.read("rw"), "abcXef");
    file->close();
    EXPECT_FALSE(file->isOpen());
    file->open(path("rw"), OpenExisting, AccessRead, ShareRead, false); // open again after close
    EXPECT_EQ(file->read(buffer, 8), 6u);
}

TEST_F(IoFile, ATemporaryFileIsGoneWhenClosed)
{
    // Set before createTemp, so that a temporary file left behind would show up in the is_empty
    // check at the end.
    ZelkTest::ScopedEnv tmp("TMPDIR", folder.native());
    {
        Rc::Pointer<File> file = File::createTemp();
        file->write(reinterpret_cast<const unsigned char*>("scratch"), 7);
        // The position is 7 after the write, so a read without this step would find nothing.
        file->seek(0, SeekBegin);
        unsigned char buffer[7];
        EXPECT_EQ(file->read(buffer, 7), 7u);
        file->close();
    }
    EXPECT_TRUE(fs::is_empty(folder.native()));
}

TEST_F(IoFile, CloseCheckedReportsWhatCloseDrops)
{
    // On Linux this device can be opened but fails writes for lack of space, which gives a write
    // error without filling a disk.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const Path full("\\dev\\full");
    const unsigned char data[16] = {};
    auto quiet = Rc::Heap<File>::create();
    quiet->open(full, OpenExisting, AccessWrite, ShareReadWrite, false);
    quiet->write(data, sizeof data); // held in the run-time library's buffer
    EXPECT_NO_THROW(quiet->close());

    auto checked = Rc::Heap<File>::create();
    checked->open(full, OpenExisting, AccessWrite, ShareReadWrite, false);
    checked->write(data, sizeof data);
    // closeChecked reports the failed flush and still releases the file, so the object is closed
    // although it threw. A caller cannot retry the write on it without opening again.
    const Thrown t = thrown([&] { checked->closeChecked(); });
    EXPECT_TRUE(t.errnoException);
    EXPECT_EQ(t.message.rfind("fflush failed: No space left on device.", 0), 0u) << t.message;
    EXPECT_FALSE(checked->isOpen());

    auto fine = Rc::Heap<File>::create();
    fine->open(path("ok"), CreateNew, AccessWrite, ShareNone, false);
    fine->write(data, 3);
    EXPECT_NO_THROW(fine->closeChecked());
    EXPECT_EQ(fs::file_size(folder.native("ok")), 3u);
}

TEST_F(IoFile, FileBufferOpenModes)
{
    struct Case {
        OpenMode mode;
        bool exists;
        const char* failure;
        const char* content; // after writing "x\n" when the mode writes
    };
    // With in and out, "x\n" is stored as three bytes, x, CR and LF, which cover "old" exactly; a
    // longer file would keep its tail. With ate, writing starts at 3 and gives "oldx\r\n". Refused
    // combinations must leave "old" as it was.
    const Case cases[] = {
        {Ios::in | Ios::trunc, true, "Invalid file open flags", "old"},
        {Ios::in | Ios::app, true, "Invalid file open flags", "old"},
        {Ios::binary, true, "Invalid file open flags", "old"},
        {0, true, "Invalid file open flags", "old"},
        {Ios::in, false, "missing", nullptr},
        {Ios::in, true, nullptr, "old"},
        {Ios::out, true, nullptr, "x\r\n"}, // emptied even without trunc
        {Ios::out | Ios::trunc, true, nullptr, "x\r\n"},
        {Ios::out | Ios::app, true, nullptr, "oldx\r\n"},
        {Ios::out | Ios::binary, false, nullptr, "x\n"},
        {Ios::in | Ios::out, true, nullptr, "x\r\n"}, // "rb+": written over the start
        {Ios::in | Ios::out | Ios::ate, true, nullptr, "oldx\r\n"},
        {Ios::in | Ios::out | Ios::trunc, true, nullptr, "x\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "b" + std::to_string(n++);
        SCOPED_TRACE(name);
        if (c.exists) {
            folder.write(name, "old");
        }
        Xtl::FileBuffer buffer;
        // On success open returns the buffer's own address, as std::filebuf does; when it throws,
        // the comparison is not reached.
        const Thrown t = thrown([&] { EXPECT_EQ(buffer.open(path(name), c.mode), &buffer); });
        if (c.failure) {
            const std::string expected =
                std::string(c.failure) == "missing" ? "File: " + text(path(name)) + " does not exist." : c.failure;
            EXPECT_EQ(t.message, expected);
            EXPECT_FALSE(buffer.isOpen());
        } else {
            ASSERT_EQ(t.message, "(nothing thrown)");
            if (c.mode & Ios::out) {
                // The ostream borrows the buffer and its destructor does not flush it, so the text
                // is sure to be on disk just after closeChecked below.
                std::ostream out(&buffer);
                out << "x\n";
            }
            buffer.closeChecked();
        }
        EXPECT_EQ(folder.read(name), c.content ? c.content : "");
    }
}

TEST_F(IoFile, TextFilesAreWrittenWithCrLfAndReadAsStored)
{
    {
        Xtl::OfileStream out(path("text.config"));
        ASSERT_TRUE(out);
        // A lone LF gains a CR, but the CR LF after <b/> must not turn into CR CR LF. The long run
        // of z must come back unbroken.
        out << "<a>\n  <b/>\r\n</a>\n" << std::string(5000, 'z') << "\n";
        out.closeChecked();
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(folder.read("text.config"), "<a>\r\n  <b/>\r\n</a>\r\n" + std::string(5000, 'z') + "\r\n");

    Xtl::FileBuffer buffer;
    // getline drops the LF at offset 4 but keeps the CR. tellg counts stored bytes, hence 5.
    buffer.open(path("text.config"), Ios::in);
    std::istream in(&buffer);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "<a>\r"); // input is not translated
    EXPECT_EQ(in.tellg(), 5);

    // Destruction closes the chain: the data is there without any close call.
    {
        Xtl::OfileStream out(path("plain"));
        out << "line\n";
    }
    EXPECT_EQ(folder.read("plain"), "line\r\n");
    // The constructor opens the file, so a missing folder surfaces as an exception and not as a
    // failed stream state.
    EXPECT_THROW(Xtl::OfileStream(path("missing-folder/x")), Lang::ErrnoException);
}

TEST_F(IoFile, OfileStreamCloseCheckedOnAFullDevice)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Xtl::OfileStream out(Path("\\dev\\full"));
    // This insertion does not throw; the device's refusal surfaces in closeChecked, which throws
    // and also leaves the stream marked bad.
    out << "data that does not fit\n";
    EXPECT_THROW(out.closeChecked(), Lang::Exception);
    EXPECT_TRUE(out.bad());
}

} // namespace FileTest_test
