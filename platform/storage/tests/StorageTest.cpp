// Compound files as storage/Storage.h describes them: the tree read at open and written at the
// root's commit, nested transactions, the enumeration order, element names, the file's lock,
// the failures of open and commit, and the size limit.
#include "StorageTestSupport.h"

#include "testing/Child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace StorageTest_test {

using namespace StorageTest;
using ZelkTest::TempFolder;

// The default mode carries STGM_CREATE and so replaces a file of that name; a test that must keep
// an existing file passes the mode without it. A failure is recorded but does not end the test.
Com::Ref<IStorage> create(const TempFolder& folder, const std::string& name, DWORD mode = createMode)
{
    Com::Ref<IStorage> root;
    EXPECT_EQ(StgCreateDocfile(folder.windows(name).c_str(), mode, 0, &root), S_OK);
    return root;
}

// The root returned holds the file until it is released, so a test that opens the same file again
// first resets it or closes its scope. openReadMode is exclusive too: two such roots on one file
// do not go together.
Com::Ref<IStorage> open(const TempFolder& folder, const std::string& name, DWORD mode = openWriteMode)
{
    Com::Ref<IStorage> root;
    EXPECT_EQ(StgOpenStorage(folder.windows(name).c_str(), nullptr, mode, nullptr, 0, &root), S_OK);
    return root;
}

// For opens whose result is the point of the test: the HRESULT is returned rather than required to
// be S_OK. A root that did open is released on return, so the probe itself leaves the file unheld.
HRESULT openResult(const TempFolder& folder, const std::string& name, DWORD mode = openWriteMode)
{
    Com::Ref<IStorage> root;
    const HRESULT hr = StgOpenStorage(folder.windows(name).c_str(), nullptr, mode, nullptr, 0, &root);
    // The out pointer is null exactly when the call failed.
    EXPECT_EQ(root.get() == nullptr, FAILED(hr));
    return hr;
}

// A file with "Top" (stream "one"), storage "Sub" holding stream "two", committed.
void writeSample(const TempFolder& folder, const std::string& name)
{
    // An ASSERT that fails in here leaves this helper, not the calling test, which then runs on
    // with whatever file there is.
    auto root = create(folder, name);
    ASSERT_TRUE(root);
    createStream(root.get(), u"Top", "one");
    Com::Ref<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Sub", STGM_TRANSACTED | elementMode, 0, 0, &sub), S_OK);
    createStream(sub.get(), u"two", "two");
    // The order matters: the sub-storage's commit hands "two" to the root's transaction, and the
    // root's commit then writes it to the file. The other way round, the file would hold "Sub"
    // without its stream.
    ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
    sub.reset();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

TEST(Storage, ATreeCommittedAtTheRootIsReadBackWhole)
{
    TempFolder folder;
    writeSample(folder, "a.stg");
    auto root = open(folder, "a.stg", openReadMode);
    ASSERT_TRUE(root);
    // Both names have three letters, so their capitals decide: SUB comes before TOP, although
    // "Top" was created first.
    EXPECT_EQ(elements(root.get()),
              (std::vector<std::pair<std::string, DWORD>>{{"Sub", STGTY_STORAGE}, {"Top", STGTY_STREAM}}));
    // readStream asks for read and write access, which is granted below a root opened to read: a
    // change would stay in the transaction, and it is the root's commit that is refused.
    EXPECT_EQ(readStream(root.get(), u"top"), "one") << "names are found without regard to case";
    Com::Ref<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openReadMode, nullptr, 0, &sub), S_OK);
    EXPECT_EQ(readStream(sub.get(), u"two"), "two");

    STATSTG stat{};
    ASSERT_EQ(sub->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(narrow(stat.pwcsName), "Sub");
    EXPECT_EQ(stat.type, STGTY_STORAGE);
    // Stat allocates the name for the caller to free. With STATFLAG_NONAME it leaves the name
    // null, so the second call has nothing to free.
    CoTaskMemFree(stat.pwcsName);
    ASSERT_EQ(root->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.grfMode, openReadMode);
}

TEST(Storage, ElementsAreEnumeratedInTheCompoundFilesOrder)
{
    // Shorter names first; names of one length by their capitals; read and new elements alike.
    TempFolder folder;
    // Length is compared before any character, which is why "00000002" comes last despite its
    // leading digit. Comparing capitals puts "a" before "B"; by plain character codes "B" would
    // come first.
    auto root = create(folder, "order.stg");
    for (const char16_t* name : {u"abc", u"10", u"9", u"00000002", u"B", u"a", u"Ab"}) {
        Com::Ref<IStorage> storage;
        // The new storage is released at the end of each round without a commit of its own. The
        // element still belongs to the root's transaction, and the root's commit alone writes it.
        ASSERT_EQ(root->CreateStorage(name, STGM_TRANSACTED | elementMode, 0, 0, &storage), S_OK);
    }
    createStream(root.get(), u"5", "");
    const std::vector<std::pair<std::string, DWORD>> expected{
        {"5", STGTY_STREAM},   {"9", STGTY_STORAGE},  {"a", STGTY_STORAGE},   {"B", STGTY_STORAGE},
        {"10", STGTY_STORAGE}, {"Ab", STGTY_STORAGE}, {"abc", STGTY_STORAGE}, {"00000002", STGTY_STORAGE}};
    EXPECT_EQ(elements(root.get()), expected);
    // The same order has to hold twice: for elements still in memory and, after the reopening, for
    // elements read from the file.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root.reset();

    root = open(folder, "order.stg");
    EXPECT_EQ(elements(root.get()), expected);
    Com::Ref<IStorage> added;
    ASSERT_EQ(root->CreateStorage(u"C", STGM_TRANSACTED | elementMode, 0, 0, &added), S_OK);
    auto after = elements(root.get());
    ASSERT_EQ(after.size(), expected.size() + 1);
    // "C" has one letter and sorts after 5, 9, A and B, so it lands at index 4, ahead of the
    // two-letter names.
    EXPECT_EQ(after[4].first, "C") << "a new element takes its place among those read";
}

TEST(Storage, NamesFollowTheCompoundFilesRules)
{
    TempFolder folder;
    auto root = create(folder, "names.stg");
    // Length counts UTF-16 units: 31 are accepted and 32 refused. The emoji takes two units that
    // form a valid pair, while a lone 0xD800 between two letters makes the name invalid.
    const std::u16string longest(31, u'n');
    const std::u16string tooLong(32, u'n');
    const std::u16string unpaired{u'a', char16_t(0xD800), u'b'};
    const struct {
        const char16_t* name;
        HRESULT expected;
    } cases[] = {
        {longest.c_str(), S_OK},         {u"\U0001F600 pair", S_OK},  {tooLong.c_str(), STG_E_INVALIDNAME},
        {u"", STG_E_INVALIDNAME},        {u"a/b", STG_E_INVALIDNAME}, {u"a\\b", STG_E_INVALIDNAME},
        {u"a:b", STG_E_INVALIDNAME},     {u"a!b", STG_E_INVALIDNAME}, {unpaired.c_str(), STG_E_INVALIDNAME},
        {nullptr, STG_E_INVALIDPOINTER},
    };
    for (const auto& c : cases) {
        Com::Ref<IStream> stream;
        EXPECT_EQ(root->CreateStream(c.name, STGM_CREATE | elementMode, 0, 0, &stream), c.expected)
            << (c.name ? narrow(c.name) : "null");
        Com::Ref<IStorage> storage;
        // The stream made above is still held here, so for a good name even STGM_CREATE cannot
        // replace it. For a bad name all three calls give the same error, whether or not such an
        // element could exist.
        EXPECT_EQ(root->CreateStorage(c.name, STGM_CREATE | elementMode, 0, 0, &storage),
                  c.expected == S_OK ? STG_E_ACCESSDENIED : c.expected)
            << "the stream of that name is open";
        EXPECT_EQ(root->DestroyElement(c.name), c.expected == S_OK ? STG_E_ACCESSDENIED : c.expected);
    }
    Com::Ref<IStream> again;
    // The stream of the loop has been released by now, so the clash is reported as an existing
    // element and not as an open one. STGM_CREATE is left out, as it would replace the element.
    EXPECT_EQ(root->CreateStream(u"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", elementMode, 0, 0, &again),
              STG_E_FILEALREADYEXISTS)
        << "names are one without regard to case";
}

TEST(Storage, TransactionsNestAndOnlyTheRootsCommitReachesTheFile)
{
    TempFolder folder;
    writeSample(folder, "t.stg");
    // The bytes before any change, compared at the end to show that a root's commit did rewrite
    // the file.
    const std::string before = folder.read("t.stg");
    {
        auto root = open(folder, "t.stg");
        Com::Ref<IStorage> sub;
        ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openWriteMode, nullptr, 0, &sub), S_OK);
        createStream(sub.get(), u"three", "3");
        // The root commits while "three" is still uncommitted in the sub-storage, so what reaches
        // the file lacks it. The sub-storage's own view keeps both streams.
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        EXPECT_EQ(elements(sub.get()).size(), 2u);
        // This puts "three" into the root's transaction, but the root is released at the end of
        // the block without a second commit, and the stream is lost with it.
        ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
        // Committed into the root's transaction only: the file is as the root's commit left it.
        EXPECT_EQ(readStream(sub.get(), u"three"), "3");
    }
    {
        auto root = open(folder, "t.stg", openReadMode);
        Com::Ref<IStorage> sub;
        ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openReadMode, nullptr, 0, &sub), S_OK);
        EXPECT_EQ(elements(sub.get()).size(), 1u) << "the sub-storage was committed after the root";
    }
    {
        auto root = open(folder, "t.stg");
        Com::Ref<IStorage> sub;
        ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openWriteMode, nullptr, 0, &sub), S_OK);
        // The same change again, now committed from the inside out: first the sub-storage, then
        // the root.
        createStream(sub.get(), u"three", "3");
        ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
        sub.reset();
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    auto root = open(folder, "t.stg", openReadMode);
    Com::Ref<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openReadMode, nullptr, 0, &sub), S_OK);
    EXPECT_EQ(readStream(sub.get(), u"three"), "3");
    EXPECT_NE(folder.read("t.stg"), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"t.stg"}) << "no temporary file stays";
}

TEST(Storage, RevertAndReleaseRevertWhatWasOpenedWithin)
{
    TempFolder folder;
    writeSample(folder, "r.stg");
    auto root = open(folder, "r.stg");
    Com::Ref<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openWriteMode, nullptr, 0, &sub), S_OK);
    Com::Ref<IStream> two;
    // "two" was read from the file and stays open over the revert; "gone" is new and its stream is
    // released at once. The revert must invalidate the first and remove the second.
    ASSERT_EQ(sub->OpenStream(u"two", nullptr, elementMode, 0, &two), S_OK);
    createStream(sub.get(), u"gone", "x");

    // Reverting ends the streams opened within, but the storage itself stays usable: its elements
    // can be listed and opened again below.
    ASSERT_EQ(sub->Revert(), S_OK);
    char byte = 0;
    EXPECT_EQ(two->Read(&byte, 1, nullptr), STG_E_REVERTED);
    EXPECT_EQ(two->Write("y", 1, nullptr), STG_E_REVERTED);
    EXPECT_EQ(elements(sub.get()), (std::vector<std::pair<std::string, DWORD>>{{"two", STGTY_STREAM}}));
    two.reset();
    // An element that is open cannot be opened again, so this read succeeds just when nothing
    // holds "two" any longer.
    EXPECT_EQ(readStream(sub.get(), u"two"), "two") << "the reverted stream let go of its element";

    Com::Ref<IStorage> inner;
    ASSERT_EQ(sub->CreateStorage(u"Inner", STGM_TRANSACTED | elementMode, 0, 0, &inner), S_OK);
    // References to "sub" and "inner" outlive the root. They remain valid objects to call, but
    // each call that would work on the transaction answers STG_E_REVERTED, at both depths.
    root.reset();
    EXPECT_EQ(sub->Commit(STGC_DEFAULT), STG_E_REVERTED) << "releasing the root reverts everything below it";
    EXPECT_EQ(inner->Commit(STGC_DEFAULT), STG_E_REVERTED);
    Com::Ref<IStream> stream;
    EXPECT_EQ(sub->CreateStream(u"late", elementMode, 0, 0, &stream), STG_E_REVERTED);
    // ... and closes the file, so another may open it.
    EXPECT_TRUE(open(folder, "r.stg"));
}

TEST(Storage, AnOpenElementIsNotOpenedAgainReplacedOrDestroyed)
{
    TempFolder folder;
    auto root = create(folder, "x.stg");
    // The returned stream is kept in a variable on purpose: dropping it would close the element,
    // and the refusals below would not occur.
    auto stream = createStream(root.get(), u"S", "s");
    Com::Ref<IStorage> storage;
    ASSERT_EQ(root->CreateStorage(u"D", STGM_TRANSACTED | elementMode, 0, 0, &storage), S_OK);
    Com::Ref<IStream> second;
    EXPECT_EQ(root->OpenStream(u"S", nullptr, elementMode, 0, &second), STG_E_ACCESSDENIED);
    // STGM_CREATE replaces an element that is closed; it gives no right over one that is open.
    EXPECT_EQ(root->CreateStream(u"S", STGM_CREATE | elementMode, 0, 0, &second), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(u"S"), STG_E_ACCESSDENIED);
    Com::Ref<IStorage> again;
    EXPECT_EQ(root->OpenStorage(u"D", nullptr, openWriteMode, nullptr, 0, &again), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->DestroyElement(u"D"), STG_E_ACCESSDENIED);

    // Once both are released, the same calls get past the check for open elements and show their
    // other results.
    stream.reset();
    storage.reset();
    EXPECT_EQ(root->DestroyElement(u"S"), S_OK);
    EXPECT_EQ(root->DestroyElement(u"S"), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->OpenStream(u"D", nullptr, elementMode, 0, &second), STG_E_FILENOTFOUND) << "D is a storage";
    // Without STGM_CREATE an existing element blocks creation; with it, the next call replaces the
    // closed "D".
    EXPECT_EQ(root->CreateStorage(u"D", STGM_TRANSACTED | elementMode, 0, 0, &again), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->CreateStorage(u"D", STGM_CREATE | STGM_TRANSACTED | elementMode, 0, 0, &again), S_OK);
}

TEST(Storage, ModesAreChecked)
{
    TempFolder folder;
    auto root = create(folder, "m.stg");
    Com::Ref<IStream> stream;
    Com::Ref<IStorage> storage;
    EXPECT_EQ(root->CreateStream(u"S", STGM_READWRITE, 0, 0, &stream), STG_E_INVALIDFLAG) << "not exclusive";
    // Storages are opened transacted in these tests, but a stream refuses that flag.
    EXPECT_EQ(root->CreateStream(u"S", STGM_TRANSACTED | elementMode, 0, 0, &stream), STG_E_INVALIDFLAG);
    // Read and write access has the value 2, so adding 0x3 gives 3, which is none of read (0),
    // write (1) and both (2).
    EXPECT_EQ(root->CreateStream(u"S", elementMode | 0x3, 0, 0, &stream), STG_E_INVALIDFLAG);
    // A reserved parameter has to be zero.
    EXPECT_EQ(root->CreateStream(u"S", elementMode, 1, 0, &stream), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(root->CreateStream(u"S", elementMode, 0, 0, nullptr), STG_E_INVALIDPOINTER);
    // The access asked for governs the stream handed out, not its creation: the root may write, so
    // the element is made, and then its stream refuses to.
    ASSERT_EQ(root->CreateStream(u"S", STGM_SHARE_EXCLUSIVE | STGM_READ, 0, 0, &stream), S_OK);
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED) << "a stream opened to read";
    stream.reset();
    ASSERT_EQ(root->CreateStorage(u"R", STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, 0, 0, &storage), S_OK);
    // "R" was opened to read, so its elements cannot be changed. It is empty, and destroying a
    // missing element still reports denied access instead of a missing file: access is checked
    // before the name is looked up.
    EXPECT_EQ(storage->CreateStream(u"S", elementMode, 0, 0, &stream), STG_E_ACCESSDENIED);
    EXPECT_EQ(storage->DestroyElement(u"S"), STG_E_ACCESSDENIED);

    Com::Ref<IStorage> other;
    // The root above still holds m.stg exclusively. Getting STG_E_INVALIDFLAG here and not
    // STG_E_SHAREVIOLATION shows that the flags are checked before the file's lock.
    EXPECT_EQ(StgOpenStorage(folder.windows("m.stg").c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr,
                             0, &other),
              STG_E_INVALIDFLAG)
        << "a root that writes is transacted";
    EXPECT_EQ(StgOpenStorage(folder.windows("m.stg").c_str(), nullptr, openWriteMode | STGM_CREATE, nullptr, 0, &other),
              STG_E_INVALIDFLAG);
    // With no access flag given the mode means reading, as STGM_READ is zero.
    EXPECT_EQ(StgCreateDocfile(folder.windows("n.stg").c_str(), STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE, 0, &other),
              STG_E_INVALIDFLAG)
        << "a new file is written";
    // A null path counts as an invalid name, whereas a null element name is an invalid pointer.
    EXPECT_EQ(StgCreateDocfile(nullptr, createMode, 0, &other), STG_E_INVALIDNAME);
    // The refused creation must not leave a file behind.
    EXPECT_FALSE(folder.exists("n.stg"));
}

TEST(Storage, ANewFileIsOnTheDiskAtOnceAndAnExistingOneIsReplacedOnlyWithCreate)
{
    TempFolder folder;
    writeSample(folder, "old.stg");
    const std::string old = folder.read("old.stg");
    Com::Ref<IStorage> root;
    // Taking STGM_CREATE out of the mode turns "replace" into "fail if it exists", and the old
    // bytes have to survive the attempt.
    EXPECT_EQ(StgCreateDocfile(folder.windows("old.stg").c_str(), createMode & ~STGM_CREATE, 0, &root),
              STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root.get(), nullptr);
    EXPECT_EQ(folder.read("old.stg"), old);

    root = create(folder, "new.stg", createMode & ~STGM_CREATE);
    ASSERT_TRUE(root);
    // Nothing commits this stream, so releasing the root drops it. The file stays, since the
    // creation itself wrote an empty compound file.
    createStream(root.get(), u"never", "committed");
    root.reset();
    {
        auto reopened = open(folder, "new.stg", openReadMode);
        EXPECT_TRUE(elements(reopened.get()).empty()) << "an empty compound file, written at once";
    }

    // Replacement takes effect at creation and not at the first commit: the root is released
    // uncommitted, yet the old elements are gone.
    root = create(folder, "old.stg");
    root.reset();
    auto replaced = open(folder, "old.stg", openReadMode);
    EXPECT_TRUE(elements(replaced.get()).empty());
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"new.stg", "old.stg"}));
}

TEST(Storage, TheRootHoldsItsFile)
{
    TempFolder folder;
    writeSample(folder, "h.stg");
    auto root = open(folder, "h.stg");
    EXPECT_EQ(openResult(folder, "h.stg"), STG_E_SHAREVIOLATION);
    // The root was opened exclusively, so even a reader that would share the file is turned away.
    EXPECT_EQ(openResult(folder, "h.stg", STGM_SHARE_DENY_WRITE | STGM_READ), STG_E_SHAREVIOLATION);
    Com::Ref<IStorage> replacing;
    // STGM_CREATE does not get round the lock either.
    EXPECT_EQ(StgCreateDocfile(folder.windows("h.stg").c_str(), createMode, 0, &replacing), STG_E_SHAREVIOLATION);
    // Its own commits keep it held: the lock moves to the new file with it.
    createStream(root.get(), u"More", "m");
    // A commit puts a new file in the old one's place. If the lock stayed with the old one, the
    // open that follows would succeed while this root is still in use.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(openResult(folder, "h.stg"), STG_E_SHAREVIOLATION);
    root.reset();

    // Readers that deny writing share the file.
    auto reader1 = open(folder, "h.stg", STGM_SHARE_DENY_WRITE | STGM_READ);
    // The second reader opens while the first is held. An exclusive writer is then refused as long
    // as either remains.
    auto reader2 = open(folder, "h.stg", STGM_SHARE_DENY_WRITE | STGM_READ);
    EXPECT_TRUE(reader1 && reader2);
    EXPECT_EQ(openResult(folder, "h.stg"), STG_E_SHAREVIOLATION);
}

TEST(Storage, WhatIsNoCompoundFileFailsToOpen)
{
    TempFolder folder;
    writeSample(folder, "good.stg");
    const std::string good = folder.read("good.stg");
    folder.write("text.stg", "this is no compound file, but it is long enough to have a header's length");
    folder.write("empty.stg", "");
    // Both damaged files start with a genuine header: one lacks its last 1024 bytes, the other
    // ends after the first 512. They get past a check of the header alone and must fail further
    // on.
    folder.write("truncated.stg", good.substr(0, good.size() - 1024));
    folder.write("header.stg", good.substr(0, 512));
    std::filesystem::create_directory(folder.native("folder.stg"));

    // Text and an empty file share STG_E_FILEALREADYEXISTS, the answer for a file that is there
    // but is no compound file. A missing file and a missing folder on the way are told apart.
    const struct {
        const char* name;
        HRESULT expected;
    } cases[] = {
        {"text.stg", STG_E_FILEALREADYEXISTS}, {"empty.stg", STG_E_FILEALREADYEXISTS},
        {"missing.stg", STG_E_FILENOTFOUND},   {"no/such.stg", STG_E_PATHNOTFOUND},
        {"folder.stg", STG_E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openResult(folder, c.name, openReadMode), c.expected) << c.name;
    }
    for (const char* damaged : {"truncated.stg", "header.stg"}) {
        // Any failure will do for damaged files, as the exact code depends on where the damage is
        // noticed.
        EXPECT_TRUE(FAILED(openResult(folder, damaged, openReadMode))) << damaged;
    }
    // A failed open must leave the file's bytes as they were.
    EXPECT_EQ(folder.read("truncated.stg"), good.substr(0, good.size() - 1024));
}

TEST(Storage, StreamsBeyondTheLimitAreRefused)
{
    TempFolder folder;
    // Two streams of 40 MiB: more than a file may hold together.
    writeWithLibgsf(folder.native("big.stg"), {{"a", 40 << 20}, {"b/c", 40 << 20}});
    // The limit applies to the sum of all streams at any depth: "a" at the top and "c" inside "b"
    // make 80 MiB. The next file holds 41 MiB and opens.
    EXPECT_EQ(openResult(folder, "big.stg", openReadMode), STG_E_INSUFFICIENTMEMORY);
    writeWithLibgsf(folder.native("fits.stg"), {{"a", 40 << 20}, {"b/c", 1 << 20}});
    EXPECT_EQ(openResult(folder, "fits.stg", openReadMode), S_OK);

    auto root = create(folder, "grown.stg");
    auto a = createStream(root.get(), u"a", "");
    ULARGE_INTEGER size{};
    // One byte over the limit is too much for a single stream, without any other in the file.
    size.QuadPart = platform::storage::maxContentBytes + 1;
    EXPECT_EQ(a->SetSize(size), STG_E_MEDIUMFULL);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<int64_t>(platform::storage::maxContentBytes);
    // Seeking to the limit is allowed, as it adds no content. Writing one byte there would make
    // the stream maxContentBytes + 1 long, and that is refused.
    ASSERT_EQ(a->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(a->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
    // Each stream of 40 MiB is accepted by itself; it is the commit that adds them up to 80 MiB
    // and refuses.
    size.QuadPart = 40 << 20;
    ASSERT_EQ(a->SetSize(size), S_OK);
    auto b = createStream(root.get(), u"b", "");
    ASSERT_EQ(b->SetSize(size), S_OK);
    // The file as its creation wrote it. The refused commit has to leave exactly these bytes.
    const std::string empty = folder.read("grown.stg");
    EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_MEDIUMFULL) << "a file that could not be opened again";
    EXPECT_EQ(folder.read("grown.stg"), empty);
}

TEST(Storage, ARootOpenedToReadChangesOnlyItsTransaction)
{
    TempFolder folder;
    writeSample(folder, "ro.stg");
    const std::string before = folder.read("ro.stg");
    auto root = open(folder, "ro.stg", openReadMode);
    Com::Ref<IStorage> sub;
    // A sub-storage may be opened to write below a root opened to read. Its commit succeeds
    // because it goes no further than the root's transaction; the root's own commit is where the
    // file's mode counts.
    ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, openWriteMode, nullptr, 0, &sub), S_OK);
    createStream(sub.get(), u"new", "n");
    EXPECT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    EXPECT_EQ(folder.read("ro.stg"), before);
}

TEST(Storage, ACommitIntoAReadOnlyFolderFailsAndLeavesTheFile)
{
    TempFolder folder;
    writeSample(folder, "f.stg");
    const std::string before = folder.read("f.stg");
    ::chmod(folder.native().c_str(), 0555);
    ::chmod(folder.native("f.stg").c_str(), 0666);
    // Permission bits do not bind root, so the check runs without root's rights. The file itself
    // is writable and opens; the commit fails because the folder, mode 0555, takes no new file
    // beside the old one.
    const bool refused = ZelkTest::runWithoutRoot([&] {
        Com::Ref<IStorage> root;
        if (StgOpenStorage(folder.windows("f.stg").c_str(), nullptr, openWriteMode, nullptr, 0, &root) != S_OK) {
            // A failed open also returns false, so the test cannot pass without having reached the
            // commit.
            return false;
        }
        Com::Ref<IStream> stream;
        root->CreateStream(u"More", elementMode, 0, 0, &stream);
        return root->Commit(STGC_DEFAULT) == STG_E_ACCESSDENIED;
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(folder.read("f.stg"), before);
    // Neither a new file nor a leftover of the attempt may show in the folder.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"f.stg"});
}

TEST(Storage, ACommitThatCannotWriteEverythingRemovesItsTemporaryFile)
{
    // The file-size limit of a child process stands in for a full disk.
    TempFolder folder;
    writeSample(folder, "full.stg");
    const std::string before = folder.read("full.stg");
    // The limit is set in a child because it holds for a whole process and would hamper the tests
    // that follow. The child leaves by _exit, which runs no destructors or exit handlers on its
    // copies of the parent's objects.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 64 KiB. With SIGXFSZ ignored, a write beyond it fails with an error that
        // the commit can report; otherwise the signal would end the child.
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        Com::Ref<IStorage> root;
        if (StgOpenStorage(folder.windows("full.stg").c_str(), nullptr, openWriteMode, nullptr, 0, &root) != S_OK) {
            ::_exit(3);
        }
        Com::Ref<IStream> stream;
        root->CreateStream(u"Big", elementMode, 0, 0, &stream);
        ULARGE_INTEGER size{};
        // 1 MiB is sixteen times what the child may write to a file, so the commit is bound to run
        // into the limit.
        size.QuadPart = 1 << 20;
        stream->SetSize(size);
        ::_exit(root->Commit(STGC_DEFAULT) == STG_E_MEDIUMFULL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit codes tell the failures apart: 1 for the wrong commit result, 2 if the limit could not
    // be set, 3 if the file did not open. A child killed by a signal has no exit code and stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the commit did not fail as a full medium";
    EXPECT_EQ(folder.read("full.stg"), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"full.stg"});
}

TEST(Storage, EnumeratorsStepSkipAndClone)
{
    TempFolder folder;
    auto root = create(folder, "e.stg");
    for (const char16_t* name : {u"a", u"bb", u"ccc"}) {
        createStream(root.get(), name, "");
    }
    Com::Ref<IEnumSTATSTG> walk;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, &walk), S_OK);
    EXPECT_EQ(root->EnumElements(1, nullptr, 0, &walk), STG_E_INVALIDPARAMETER);
    // Fetched anew, since the refused call above was given the same out pointer.
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, &walk), S_OK);
    // Passes "a", so that the clone can be seen to start from the current position and not from
    // the beginning.
    EXPECT_EQ(walk->Skip(1), S_OK);
    Com::Ref<IEnumSTATSTG> clone;
    ASSERT_EQ(walk->Clone(&clone), S_OK);
    STATSTG stats[4]{};
    ULONG fetched = 0;
    // Four are asked for and two are left: S_FALSE says that fewer came, and the count says how
    // many entries were filled and need their names freed.
    EXPECT_EQ(clone->Next(4, stats, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(narrow(stats[0].pwcsName), "bb");
    EXPECT_EQ(narrow(stats[1].pwcsName), "ccc");
    for (ULONG i = 0; i < fetched; ++i) {
        CoTaskMemFree(stats[i].pwcsName);
    }
    // Without a count the caller could not tell how many entries were filled. For a single element
    // the result alone says it, so null is accepted further down.
    EXPECT_EQ(walk->Next(2, stats, nullptr), STG_E_INVALIDPOINTER) << "many elements need a count";
    // Two elements are left here, since reading through the clone did not move this enumerator.
    // Skipping five runs off the end.
    EXPECT_EQ(walk->Skip(5), S_FALSE);
    ASSERT_EQ(walk->Reset(), S_OK);
    ASSERT_EQ(walk->Next(1, stats, nullptr), S_OK);
    EXPECT_EQ(narrow(stats[0].pwcsName), "a");
    CoTaskMemFree(stats[0].pwcsName);
}

} // namespace StorageTest_test
