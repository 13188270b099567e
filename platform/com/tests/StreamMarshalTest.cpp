/*
 * Checks the memory stream, the global interface table and interface marshaling, mostly by
 * watching stream positions and the reference count of a FakeObject. A marshal writes a token to a
 * stream while a table entry holds the object's reference; an unmarshal reads the token from the
 * current position, so tests rewind between writing and reading. What ends the entry depends on
 * the flags: one unmarshal for a normal marshal, CoReleaseMarshalData for a table-strong one. The
 * objects live on the stack and start with a count of 1, so a final count of 1 means that nothing
 * still refers to them.
 */
#include "FakeObject.h"

#include "com/GlobalInterfaceTable.h"
#include "com/Marshal.h"
#include "com/TaskMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace StreamMarshalTest_test {

LARGE_INTEGER at(int64_t offset)
{
    LARGE_INTEGER li;
    li.QuadPart = offset;
    return li;
}

// The caller owns the stream. The null handle lets the stream make its own memory, and TRUE frees
// that memory with the last release.
IStream* newStream()
{
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    return stream;
}

// A failed assertion returns from this helper only; the calling test carries on.
void rewind(IStream* stream)
{
    ASSERT_EQ(stream->Seek(at(0), STREAM_SEEK_SET, nullptr), S_OK);
}

TEST(ComMemoryStream, ReadWriteSeekAndSize)
{
    IStream* stream = newStream();
    ULONG done = 0;
    ASSERT_EQ(stream->Write("abcdef", 6, &done), S_OK);
    EXPECT_EQ(done, 6u);

    // The cases run in order on one stream, each from where the last one stopped: 2, then 2+1=3,
    // then 6-1=5. From 5, a move of -6 would land at -1 and INT64_MAX would overflow, so both are
    // refused and the position stays 5. The last case leaves the stream at 10, four bytes past the
    // end, for the write that follows.
    struct SeekCase {
        int64_t move;
        DWORD origin;
        HRESULT hr;
        uint64_t position;
    } seeks[] = {
        {2, STREAM_SEEK_SET, S_OK, 2},    {1, STREAM_SEEK_CUR, S_OK, 3},
        {-1, STREAM_SEEK_END, S_OK, 5},   {-6, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
        {0, 7, STG_E_INVALIDFUNCTION, 5}, {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
        {10, STREAM_SEEK_SET, S_OK, 10},
    };
    for (const auto& c : seeks) {
        ULARGE_INTEGER position{};
        EXPECT_EQ(stream->Seek(at(c.move), c.origin, &position), c.hr) << c.move;
        ULARGE_INTEGER now{};
        // Moving by zero from the current position reads it back, which also shows that a refused
        // seek moved nothing.
        stream->Seek(at(0), STREAM_SEEK_CUR, &now);
        EXPECT_EQ(now.QuadPart, c.position) << c.move;
    }
    // Writing past the end fills the gap with zeros; reading past it reads nothing.
    ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
    // The write at 10 left the position at 11, which is the end, so this read succeeds with 0
    // bytes.
    char buffer[16] = {};
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 0u);
    rewind(stream);
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 11u);
    // Both strings are given their length, since the zeros in the gap would otherwise end them
    // after "abcdef".
    EXPECT_EQ(std::string(buffer, 11), std::string("abcdef\0\0\0\0z", 11));

    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 11u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    ULARGE_INTEGER size;
    size.QuadPart = 3;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);

    // Sizes past what a memory block may hold are refused without allocating.
    size.QuadPart = uint64_t(1) << 40;
    EXPECT_EQ(stream->SetSize(size), STG_E_MEDIUMFULL);
    // A position this far out is accepted because seeking needs no memory; it is the write that
    // would have to grow the block, and that is refused.
    ASSERT_EQ(stream->Seek(at(int64_t(1) << 40), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("x", 1, &done), STG_E_MEDIUMFULL);
    EXPECT_EQ(stream->Read(nullptr, 1, &done), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->LockRegion(size, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
    stream->Release();

    // A non-null start shows that the refused call clears its output.
    IStream* refused = reinterpret_cast<IStream*>(1);
    int memory = 0;
    EXPECT_EQ(CreateStreamOnHGlobal(&memory, TRUE, &refused), E_INVALIDARG);
    EXPECT_EQ(refused, nullptr);
}

TEST(ComMemoryStream, ClonesShareBytesNotPositions)
{
    IStream* stream = newStream();
    stream->Write("0123456789", 10, nullptr);
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    rewind(stream);
    stream->Write("AB", 2, nullptr);
    // The clone was made after ten bytes were written, so it stands at 10 although the original
    // has since gone back to 0 and on to 2.
    ULARGE_INTEGER position{};
    clone->Seek(at(0), STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position.QuadPart, 10u) << "the clone keeps the position it was made with";

    // CopyTo from a stream into its own clone.
    rewind(clone);
    IStream* target = newStream();
    ULARGE_INTEGER count, read{}, written{};
    // More than the stream holds: the copy stops at the end and reports 10, still with success.
    count.QuadPart = 100;
    ASSERT_EQ(clone->CopyTo(target, count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 10u);
    EXPECT_EQ(written.QuadPart, 10u);
    rewind(target);
    char buffer[10];
    target->Read(buffer, 10, nullptr);
    EXPECT_EQ(std::string(buffer, 10), "AB23456789");
    rewind(stream);
    // The stream stands at 0 and the clone at 10, where the previous copy left it. The four bytes
    // therefore land at 10 to 13 of the shared data, clear of the bytes being read.
    count.QuadPart = 4;
    ASSERT_EQ(stream->CopyTo(clone, count, &read, &written), S_OK);
    EXPECT_EQ(written.QuadPart, 4u);
    for (IStream* s : {stream, clone, target}) {
        // A count of 0 from each one shows that clones and copies left no reference to another
        // stream behind.
        EXPECT_EQ(s->Release(), 0u);
    }
}

TEST(ComGlobalInterfaceTable, RegisterGetRevoke)
{
    FakeObject object;
    IGlobalInterfaceTable* git = nullptr;
    ASSERT_EQ(Com::getGlobalInterfaceTable(COM_IID_OUT(&git)), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IProbe, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // One reference from the test and one from the table.
    EXPECT_EQ(object.count(), 2u);

    HRESULT hr = E_FAIL;
    int32_t pinged = 0;
    std::thread([&] {
        IProbe* probe = nullptr;
        hr = git->GetInterfaceFromGlobal(cookie, COM_IID_OUT(&probe));
        // The results go out through captured variables and are checked after the join, when the
        // thread can no longer write them.
        if (probe != nullptr) {
            pinged = probe->Ping();
            probe->Release();
        }
    }).join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(pinged, 42);
    EXPECT_EQ(object.count(), 2u);

    void* none = nullptr;
    // Asking for an interface the object lacks fails without using up the cookie, so the revoke
    // that follows still succeeds.
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IStream, &none), E_NOINTERFACE);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(object.count(), 1u);
    // A revoked cookie is unknown from then on, both to a second revoke and to a get.
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IProbe, &none), E_INVALIDARG);
    EXPECT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IStream, &cookie), E_NOINTERFACE);
    EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IProbe, &cookie), E_INVALIDARG);
    EXPECT_EQ(object.count(), 1u);
}

// Marshaled table-strong, unmarshaled three times from the rewound stream, released: the
// object's count is back where it started.
TEST(ComMarshal, TableStrongServesManyUnmarshals)
{
    FakeObject object;
    // Compared with the count at the start rather than with zero, so entries left by something
    // else don't matter.
    const size_t entriesBefore = Com::marshaledEntryCount();
    IStream* stream = newStream();
    ASSERT_EQ(CoMarshalInterface(stream, IID_IProbe, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_TABLESTRONG), S_OK);
    EXPECT_EQ(object.count(), 2u);
    for (int i = 0; i < 3; ++i) {
        rewind(stream);
        IProbe* probe = nullptr;
        ASSERT_EQ(CoUnmarshalInterface(stream, COM_IID_OUT(&probe)), S_OK);
        EXPECT_EQ(probe->Ping(), 42);
        probe->Release();
    }
    // Each unmarshal added a reference that its Release took back, while the entry kept its own.
    EXPECT_EQ(object.count(), 2u);
    rewind(stream);
    ASSERT_EQ(CoReleaseMarshalData(stream), S_OK);
    EXPECT_EQ(object.count(), 1u);
    EXPECT_EQ(Com::marshaledEntryCount(), entriesBefore);
    // The token's bytes are still in the stream, but the entry they name is gone, so reading them
    // finds no object.
    rewind(stream);
    void* none = nullptr;
    EXPECT_EQ(CoUnmarshalInterface(stream, IID_IProbe, &none), CO_E_OBJNOTCONNECTED);
    stream->Release();
}

TEST(ComMarshal, NormalDiesAfterOneUnmarshal)
{
    FakeObject object;
    IStream* stream = nullptr;
    // The stream comes back ready to be read, so the thread below doesn't rewind it.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IProbe, &object, &stream), S_OK);
    stream->AddRef(); // keep it past CoGetInterfaceAndReleaseStream to try again
    int32_t pinged = 0;
    std::thread([&] {
        IProbe* probe = nullptr;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, COM_IID_OUT(&probe)))) {
            pinged = probe->Ping();
            probe->Release();
        }
    }).join();
    EXPECT_EQ(pinged, 42);
    // The single unmarshal removed the entry together with its reference, leaving the test's own.
    EXPECT_EQ(object.count(), 1u);
    rewind(stream);
    void* again = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoUnmarshalInterface(stream, IID_IProbe, &again), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(again, nullptr);
    // CoGetInterfaceAndReleaseStream gave up one of the two references, so this is the last.
    EXPECT_EQ(stream->Release(), 0u);

    // A normal marshal that nobody unmarshals is discarded by releasing its data.
    stream = newStream();
    ASSERT_EQ(CoMarshalInterface(stream, IID_IUnknown, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    rewind(stream);
    EXPECT_EQ(CoReleaseMarshalData(stream), S_OK);
    EXPECT_EQ(object.count(), 1u);
    stream->Release();
}

TEST(ComMarshal, Refusals)
{
    FakeObject object;
    IStream* stream = newStream();
    struct Case {
        REFIID iid;
        DWORD flags;
        HRESULT hr;
    } cases[] = {
        {IID_IStream, MSHLFLAGS_NORMAL, E_NOINTERFACE},
        {IID_IProbe, MSHLFLAGS_TABLEWEAK, E_NOTIMPL},
        {IID_IProbe, 0x10, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoMarshalInterface(stream, c.iid, &object, MSHCTX_INPROC, nullptr, c.flags), c.hr);
    }
    // No refused marshal may keep a reference to the object.
    EXPECT_EQ(object.count(), 1u);

    // Bytes that are not a token, and a token cut short.
    void* none = nullptr;
    stream->Write("not a token at all", 18, nullptr);
    rewind(stream);
    EXPECT_EQ(CoUnmarshalInterface(stream, IID_IProbe, &none), E_INVALIDARG);
    IStream* whole = newStream();
    ASSERT_EQ(CoMarshalInterface(whole, IID_IProbe, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    rewind(whole);
    IStream* cut = newStream();
    ULARGE_INTEGER size;
    // Twelve bytes are too few for a whole token. Copying them doesn't touch the table entry,
    // which is still reached through the uncut stream.
    size.QuadPart = 12;
    ASSERT_EQ(whole->CopyTo(cut, size, nullptr, nullptr), S_OK);
    rewind(cut);
    EXPECT_EQ(CoUnmarshalInterface(cut, IID_IProbe, &none), E_INVALIDARG);
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IID_IProbe, &none), E_INVALIDARG);
    EXPECT_EQ(object.count(), 2u) << "the entry still holds its reference";
    // The failed unmarshal of the cut token used nothing up, so the entry has to be ended through
    // the whole one.
    rewind(whole);
    EXPECT_EQ(CoReleaseMarshalData(whole), S_OK);
    EXPECT_EQ(object.count(), 1u);
    for (IStream* s : {stream, whole, cut}) {
        s->Release();
    }
}

// Calls between processes plug in for the contexts they handle; in-process stays local.
TEST(ComMarshal, ExtensionTakesItsContexts)
{
    // Stands in for calls between processes. It writes a one-byte mark and counts a later call
    // only when it reads that mark, which proves that the stream was handed over at the start of
    // the extension's own data.
    struct Extension : Com::MarshalExtension {
        int marshals = 0, unmarshals = 0, releases = 0;
        bool handlesContext(DWORD context) override { return context == MSHCTX_LOCAL; }
        HRESULT marshal(IStream* s, REFIID, IUnknown*, DWORD, DWORD) override
        {
            ++marshals;
            return s->Write("R", 1, nullptr);
        }
        HRESULT unmarshal(IStream* s, REFIID, void** object) override
        {
            char mark = 0;
            s->Read(&mark, 1, nullptr);
            unmarshals += mark == 'R';
            *object = nullptr;
            // A result the in-process path wouldn't give here, so the test can tell who answered.
            return RPC_E_DISCONNECTED;
        }
        HRESULT releaseMarshalData(IStream* s) override
        {
            char mark = 0;
            s->Read(&mark, 1, nullptr);
            releases += mark == 'R';
            return S_OK;
        }
    } extension;
    // The runtime keeps a pointer to this local, so it must be reset before the test returns. The
    // checks in between are EXPECTs, which don't return early and skip the reset.
    Com::setMarshalExtension(&extension);
    FakeObject object;
    IStream* stream = newStream();
    // Two tokens follow each other in one stream, the extension's first. The reading calls are
    // given no context, so the choice between the two paths has to come from the stream.
    EXPECT_EQ(CoMarshalInterface(stream, IID_IProbe, &object, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    EXPECT_EQ(CoMarshalInterface(stream, IID_IProbe, &object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
    rewind(stream);
    void* got = nullptr;
    EXPECT_EQ(CoUnmarshalInterface(stream, IID_IProbe, &got), RPC_E_DISCONNECTED);
    EXPECT_EQ(CoUnmarshalInterface(stream, IID_IProbe, &got), S_OK) << "the in-process token after it";
    static_cast<IProbe*>(got)->Release();
    rewind(stream);
    // Releases the extension's token only, being first in the stream; the in-process entry already
    // ended with its unmarshal.
    EXPECT_EQ(CoReleaseMarshalData(stream), S_OK);
    Com::setMarshalExtension(nullptr);
    EXPECT_EQ(extension.marshals, 1);
    EXPECT_EQ(extension.unmarshals, 1);
    EXPECT_EQ(extension.releases, 1);
    EXPECT_EQ(object.count(), 1u);
    stream->Release();
}

} // namespace StreamMarshalTest_test
