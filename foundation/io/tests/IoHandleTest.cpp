/*
 * Drives Win32::IoHandle against real files, a folder and a named pipe. Results are checked from
 * two sides: the Win32 code or message of what a call throws, and the bytes found on disk
 * afterwards. A handle goes from closed to open and back and may be opened again, and the tests
 * follow it through that cycle, including failed opens, release by the destructor and a read that
 * finishes later.
 */
#include "Win32/IoHandle.h"

#include "Win32/Exception.h"
#include "win32/sync/Event.h"

#include "testing/OpenDescriptors.h"
#include "testing/TempFolder.h"
#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace IoHandleTest_test {

using Handle = Rc::Local<Win32::IoHandle>;
using namespace System::Io;
using ZelkTest::messageOf;

// The Win32 code of what f throws, 0 when it throws nothing.
DWORD win32Code(const std::function<void()>& f)
{
    // Catches Win32::Exception alone. A different exception passes through and fails the test, so
    // a misuse error is not mistaken for code 0.
    try {
        f();
    } catch (const Win32::Exception& e) {
        return e.getCode();
    }
    return 0;
}

class IoHandleTest : public ::testing::Test {
protected:
    // Without a name this is the folder itself, which the folder test opens.
    System::Path path(const std::string& name = {}) const { return System::Path(folder.windows(name)); }
    ZelkTest::TempFolder folder;
};

TEST_F(IoHandleTest, EveryDispositionOnExistingAndMissingFiles)
{
    struct Case {
        uint32_t disposition;
        bool exists;
        DWORD error;
        const char* content; // afterwards; null: no file
    };
    // On an existing file CreateNew fails, CreateAlways and TruncateExisting empty it, and
    // OpenAlways keeps "old". The unknown disposition 7 must be refused with the file intact.
    const Case cases[] = {
        {CreateNew, false, 0, ""},
        {CreateNew, true, ERROR_FILE_EXISTS, "old"},
        {CreateAlways, false, 0, ""},
        {CreateAlways, true, 0, ""},
        {OpenExisting, false, 2, nullptr},
        {OpenExisting, true, 0, "old"},
        {OpenAlways, false, 0, ""},
        {OpenAlways, true, 0, "old"},
        {TruncateExisting, false, 2, nullptr},
        {TruncateExisting, true, 0, ""},
        {7, true, ERROR_INVALID_PARAMETER, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "d" + std::to_string(n++);
        if (c.exists) {
            folder.write(name, "old");
        }
        Handle h;
        EXPECT_EQ(win32Code([&] { h.open(path(name), c.disposition, AccessReadWrite, ShareNone); }), c.error)
            << c.disposition << " " << c.exists;
        EXPECT_EQ(h.isOpen(), c.error == 0);
        h.close();
        EXPECT_EQ(folder.exists(name), c.content != nullptr) << name;
        if (c.content) {
            EXPECT_EQ(folder.read(name), c.content) << name;
        }
    }
}

TEST_F(IoHandleTest, AccessDecidesWhatTheStreamMayDo)
{
    struct Case {
        uint32_t access;
        bool reads;
        bool writes;
    };
    // Row order matters for the final "xxc". AccessWrite puts x over a at 0; AccessReadWrite then
    // reads that x into byte, stands at 1 and writes it over b. Run before the AccessWrite row, it
    // would read a and write a. Access 0 and 4 open the file but allow neither direction.
    const Case cases[] = {
        {0, false, false}, {AccessRead, true, false}, {AccessWrite, false, true}, {AccessReadWrite, true, true},
        {4, false, false},
    };
    folder.write("a", "abc");
    for (const Case& c : cases) {
        Handle h;
        h.open(path("a"), OpenExisting, c.access, ShareReadWrite);
        unsigned char byte = 'x';
        EXPECT_EQ(win32Code([&] { h.read(&byte, 1); }), c.reads ? 0u : ERROR_ACCESS_DENIED) << c.access;
        EXPECT_EQ(win32Code([&] { h.write(&byte, 1); }), c.writes ? 0u : ERROR_ACCESS_DENIED) << c.access;
        EXPECT_EQ(h.seek(0, SeekEnd), 3) << c.access; // any handle moves its position
    }
    EXPECT_EQ(folder.read("a"), "xxc"); // written at 0 by the writer, at 1 after a read
}

TEST_F(IoHandleTest, ReadsWritesPositionsAndSize)
{
    Handle h;
    h.open(path("f"), CreateNew, AccessReadWrite, ShareNone);
    EXPECT_EQ(h.getPath(), path("f"));
    const unsigned char data[] = "0123456789";
    EXPECT_EQ(h.write(data, 10), 10u);
    // 10 - 4 = 6, so four bytes remain: a read of 8 returns 4, and the next one returns 0 at the
    // end instead of throwing.
    EXPECT_EQ(h.seek(-4, SeekCurrent), 6);
    unsigned char out[8] = {};
    EXPECT_EQ(h.read(out, 8), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "6789");
    EXPECT_EQ(h.read(out, 8), 0u);

    EXPECT_EQ(h.seek(0xFFFFFFFF, SeekBegin), 0xFFFFFFFF); // the invalid-pointer value is a position
    // This offset does not fit in 32 bits, so its high part must survive the way in and out.
    EXPECT_EQ(h.seek(0x100000005, SeekBegin), 0x100000005);
    EXPECT_EQ(win32Code([&] { h.seek(-1, SeekBegin); }), ERROR_NEGATIVE_SEEK);

    // setSize also moves the position to the new end, here from far beyond it back to 4. Growing
    // to 6 adds two zero bytes, hence the explicit length in the comparison below.
    h.setSize(4);
    EXPECT_EQ(h.seek(0, SeekCurrent), 4);
    EXPECT_EQ(h.seek(0, SeekEnd), 4);
    h.setSize(6);
    h.flush();
    h.close();
    EXPECT_FALSE(h.isOpen());
    EXPECT_EQ(h.getHandle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(h.getPath().isEmpty());
    EXPECT_EQ(folder.read("f"), std::string("0123\0\0", 6));

    h.open(path("f"), OpenExisting, AccessRead, ShareRead); // open again after close
    EXPECT_EQ(h.read(out, 2), 2u);
}

TEST_F(IoHandleTest, MessagesOfMisuse)
{
    Handle h;
    unsigned char byte = 0;
    EXPECT_EQ(h.read(&byte, 0), 0u); // nothing asked, nothing checked
    EXPECT_EQ(h.write(nullptr, 0), 0u);
    EXPECT_EQ(messageOf([&] { h.read(&byte, 1); }), "IoHandle not open");
    EXPECT_EQ(messageOf([&] { h.write(&byte, 1); }), "IoHandle not open");
    EXPECT_EQ(messageOf([&] { h.flush(); }), "IoHandle not open");
    EXPECT_EQ(messageOf([&] { h.seek(0, SeekBegin); }), "File not open");
    EXPECT_EQ(messageOf([&] { h.setSize(0); }), "File not open");

    h.open(path("m"), CreateNew, AccessReadWrite, ShareNone);
    EXPECT_EQ(messageOf([&] { h.open(path("m"), OpenExisting, AccessRead, ShareNone); }), "IoHandle already open");
    EXPECT_EQ(messageOf([&] { h.read(nullptr, 1); }), "read buffer is NULL");
    // A null buffer is reported differently by direction: read gives the wrapper's own message,
    // write a Win32 error code.
    EXPECT_EQ(win32Code([&] { h.write(nullptr, 1); }), ERROR_NOACCESS);

    // A failed open keeps the object closed and its Win32 code.
    Handle other;
    try {
        // h still holds "m" with ShareNone, so this open is refused. The try block is written out
        // because both the code and the location are examined.
        other.open(path("m"), OpenExisting, AccessRead, ShareNone);
        FAIL() << "no exception";
    } catch (const Win32::Exception& e) {
        EXPECT_EQ(e.getCode(), ERROR_SHARING_VIOLATION);
        EXPECT_NE(e.getLocation().find(Xtl::string_cast<Lang::String>("Win32::IoHandle::open")), Lang::String::npos);
    }
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(other.getHandle(), INVALID_HANDLE_VALUE);
}

// The descriptor goes with close and with the object; a closed object closes again without
// harm and opens again.
TEST_F(IoHandleTest, EveryOpenIsClosedOnce)
{
    folder.write("c", "content");
    // Taken after the file is written. Comparing whole sets catches a leaked descriptor and also
    // the closing of one that belongs to something else.
    const std::set<int> before = ZelkTest::openDescriptors();
    {
        Handle h;
        EXPECT_EQ(h.getHandle(), INVALID_HANDLE_VALUE);
        h.open(path("c"), OpenExisting, AccessRead, ShareRead);
        EXPECT_NE(ZelkTest::openDescriptors(), before);
        h.close();
        EXPECT_EQ(ZelkTest::openDescriptors(), before);
        h.close();
        // Still open when the block ends, so the destructor has to release it for the last
        // comparison to hold.
        h.open(path("c"), OpenExisting, AccessRead, ShareRead);
        EXPECT_NE(h.getHandle(), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(ZelkTest::openDescriptors(), before);
}

TEST_F(IoHandleTest, AFolderOpensOnlyForQueries)
{
    Handle h;
    EXPECT_EQ(win32Code([&] { h.open(path(), OpenExisting, 0, ShareNone); }), ERROR_ACCESS_DENIED);
    // Win32 hands out a directory handle when backup semantics are requested; without the flag the
    // same open was denied above.
    h.open(path(), OpenExisting, 0, ShareNone, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h.getHandle(), &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(IoHandleTest, APendingOverlappedReadIsError997)
{
    ASSERT_EQ(::mkfifo(folder.native("pipe").c_str(), 0600), 0);
    Handle reader;
    // This open must return while the pipe has no writer, since the writer is opened next on the
    // same thread.
    reader.open(path("pipe"), OpenExisting, AccessRead, ShareReadWrite, FILE_FLAG_OVERLAPPED);
    Handle writer;
    writer.open(path("pipe"), OpenExisting, AccessWrite, ShareReadWrite);

    // Manual reset and initially unsignalled, so once the read completes the event stays set.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    unsigned char buffer[8] = {};
    // A read still under way is reported as an exception too, yet it goes on: buffer and ov must
    // stay alive until the wait below has succeeded.
    EXPECT_EQ(win32Code([&] { reader.readOverlapped(buffer, sizeof buffer, &ov); }), ERROR_IO_PENDING);

    const unsigned char data[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(writer.write(data, 4), 4u);
    ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
    DWORD n = 0;
    // FALSE means not to wait; the event has been signalled, so the count of 4 is ready.
    ASSERT_TRUE(GetOverlappedResult(reader.getHandle(), &ov, &n, FALSE));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "ping");

    // Data already there completes at once.
    EXPECT_EQ(writer.write(data, 2), 2u);
    OVERLAPPED now{};
    // With bytes waiting, the call returns the count itself and needs no event in the structure.
    EXPECT_EQ(reader.readOverlapped(buffer, sizeof buffer, &now), 2u);
    CloseHandle(event);
}

} // namespace IoHandleTest_test
