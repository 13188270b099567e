// The disks of this machine (devices/Disks.h): the table over a disk tree with one disk of
// every kind, the choice of the root, the mount and swap tables, and the real machine as root
// and as an unprivileged user.
#include "devices/Disks.h"

#include "devices/DiskTables.h"

#include "DiskTreeFixture.h"
#include "testing/TempFolder.h"
#include "testing/Unprivileged.h"
#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <unistd.h>

namespace DisksTest_test {

using namespace platform::devices;
using DevicesTest::DiskTree;

// Puts "|" before an item only once the text is non-empty, so two mount points read "/media/my
// card|/srv/bound" and an empty list gives empty text, the bare "mounts=" of the expected rows.
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : "|") + item;
    }
    return out;
}

// Serves disks and partitions alike, so a fact found on a partition shows on its own line and not
// on the disk's. The swap word appears only when set, while the other keys are printed even when
// empty.
std::string useText(const DiskUse& use)
{
    return "mounts=" + joined(use.mountPoints) + " label=" + use.label + (use.swap ? " swap" : "") +
           " holders=" + joined(use.holders);
}

// One line for each disk with every fact, nodes relative to the tree.
std::string describe(const std::vector<Disk>& list, const std::string& tree)
{
    // Nodes are compared by their text, so the tree's path is resolved first: a link on the way to
    // the temporary folder would otherwise make every node look foreign. The tree must exist, as
    // canonical throws on a missing path.
    const std::string prefix = std::filesystem::canonical(tree).string();
    auto relative = [&](const std::string& node) {
        // The slash added to the prefix keeps a sibling such as "disks2" from passing as "disks".
        // The cut leaves the slash in place, so "<tree>/dev/sdb" becomes "/dev/sdb". An empty or
        // foreign node gets the OUTSIDE mark and so can't match the table.
        return node.rfind(prefix + "/", 0) == 0 ? node.substr(prefix.size()) : "OUTSIDE:" + node;
    };
    std::ostringstream out;
    for (const Disk& d : list) {
        // The casts make a value with all bits set print as -1, which is how the row of sdh, whose
        // size file is removed, expects its write, sector and number.
        out << d.name << " node=" << relative(d.node) << " id=" << d.instanceId << " name=\"" << d.friendlyName
            << "\" bus=" << d.bus << " policy=" << d.removalPolicy << " write=" << int32_t(d.writeError)
            << " size=" << d.size << " sector=" << int32_t(d.sectorSize) << " number=" << int32_t(d.deviceNumber)
            << (d.inUse() ? " in-use" : "") << " " << useText(d.use) << "\n";
        for (const DiskPartition& p : d.partitions) {
            out << "  " << p.number << " " << p.name << " node=" << relative(p.node) << " size=" << p.size << " "
                << useText(p.use) << "\n";
        }
    }
    return out.str();
}

// The rows describe what buildTableTree makes and must change with it. They stand in name order,
// not in the order of the addDisk calls, and loop1, dm-0, md0, zram0, ram0, sr0 and sdz have none
// because the listing must leave them out. Only the write value of sde depends on privileged.
std::string expectedTable(bool privileged)
{
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/";
    // Sizes are sectors times 512 whatever the logical sector size: sda has 1048576 sectors, so
    // 536870912 bytes, although its sector is 4096. A number is the major times 1048576 plus the
    // minor: 8:16 gives 8388608 + 16 = 8388624. A disk is in use through its partitions too, sdb
    // by mounts and sdg by the swap on sdg2, while its own mounts stay empty; sdf is in use
    // through its holder.
    return "loop0 node=/dev/loop0 id=/devices/virtual/block/loop0 name=\"\" bus= policy=3 write=0 size=4194304 "
           "sector=512 number=7340032 mounts= label= holders=\n"
           "mmcblk0 node=/dev/mmcblk0 id=/devices/platform/soc/mmc_host/mmc0/mmc0:0001/block/mmcblk0 name=\"SD32G\" "
           "bus=mmc policy=3 write=0 size=2097152 sector=512 number=187695104 mounts= label= holders=\n"
           "sda node=/dev/sda id=/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda "
           "name=\"ATA Fixed Disk\" bus=ata policy=1 write=0 size=536870912 sector=4096 number=8388608 in-use "
           "mounts= label= holders=\n"
           "  1 sda1 node=/dev/sda1 size=535822336 mounts=/ label= holders=\n"
           "sdb node=/dev/sdb id=" +
           usb +
           "2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb name=\"Generic Card  Reader\" "
           "bus=usb policy=3 write=0 size=67108864 sector=512 number=8388624 in-use mounts= label= holders=\n"
           "  1 sdb1 node=/dev/sdb1 size=33554432 mounts=/media/my card|/srv/bound label=MY CARD holders=\n"
           "  2 sdb2 node=/dev/sdb2 size=32505856 mounts=/mnt/data label=DATA holders=\n"
           "sdc node=/dev/sdc id=" +
           usb +
           "2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc name=\"Lock Stick\" "
           "bus=usb policy=3 write=19 size=1048576 sector=512 number=8388640 mounts= label= holders=\n"
           "sdd node=/dev/sdd id=" +
           usb +
           "2-3/2-3:1.0/host8/target8:0:0/8:0:0:0/block/sdd name=\"Multi Reader SD\" "
           "bus=usb policy=3 write=21 size=0 sector=512 number=8388656 mounts= label= holders=\n"
           "sde node=/dev/sde id=" +
           usb +
           "2-4/2-4:1.0/host9/target9:0:0/9:0:0:0/block/sde name=\"Closed Disk\" "
           "bus=usb policy=3 write=" +
           (privileged ? "0" : "5") +
           " size=524288 sector=512 number=8388672 "
           "mounts= label= holders=\n"
           "sdf node=/dev/sdf id=/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdf "
           "name=\"ATA Held\" bus=ata policy=1 write=0 size=1048576 sector=512 number=8388688 in-use mounts= label= "
           "holders=dm-0\n"
           "sdg node=/dev/sdg id=/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdg "
           "name=\"ATA Swap\" bus=ata policy=1 write=0 size=2097152 sector=512 number=8388704 in-use mounts= label= "
           "holders=\n"
           "  1 sdg1 node=/dev/sdg1 size=1048576 mounts= label= holders=\n"
           "  2 sdg2 node=/dev/sdg2 size=1048576 mounts= label= swap holders=\n"
           "sdh node=/dev/sdh id=/devices/pci0000:00/0000:00:17.0/ata6/host5/target5:0:0/5:0:0:0/block/sdh "
           "name=\"ATA Broken\" bus=ata policy=1 write=-1 size=-1 sector=-1 number=-1 mounts= label= holders=\n";
}

TEST(Disks, TheTableOverADiskTree)
{
    ZelkTest::TempFolder folder;
    DiskTree tree(folder.native("disks"));
    DevicesTest::buildTableTree(tree);
    // Others may read the tree: the unprivileged run lists it too.
    for (const std::string& path : {folder.native(), folder.native("disks/dev")}) {
        ::chmod(path.c_str(), 0755);
    }
    // Root can open sde in spite of its mode 0, so the expected write value follows the user who
    // runs the test. Run as root, the test checks both tables; run as another user, only the
    // unprivileged one.
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(describe(disksAt(tree.path()), tree.path()), expectedTable(root));
    if (root) {
        const std::string expected = expectedTable(false);
        const std::string treePath = tree.path();
        EXPECT_TRUE(ZelkTest::runUnprivileged([&] {
            // Only a bool goes back to the EXPECT_TRUE outside, so both tables are printed here to
            // show where they differ.
            std::string got = describe(disksAt(treePath), treePath);
            if (got != expected) {
                std::cerr << "unprivileged listing:\n" << got << "expected:\n" << expected;
            }
            return got == expected;
        }));
    }
}

TEST(Disks, TheTreeServesWhileItExists)
{
    ZelkTest::StateRoot state;
    const std::string tree = state.path() + "/disks";
    // The folder's path is known before the folder exists; diskRoot answers "/" until it does.
    EXPECT_EQ(diskTreeFolder(), tree);
    EXPECT_EQ(diskRoot(), "/");
    // The constructor makes just the empty root folder, and that is enough to switch diskRoot. The
    // next listing is then empty instead of falling back to the machine's disks.
    DiskTree t(tree);
    EXPECT_EQ(diskRoot(), tree);
    EXPECT_TRUE(disks().empty());
    t.addDisk({"sdb", "pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "8:16", 2048, 512, true, false, "A", "B",
               "", "", ""});
    // An assertion that ends the test, since the next line reads the first element.
    ASSERT_EQ(disks().size(), 1u);
    EXPECT_EQ(disks()[0].friendlyName, "A B");
    // The root is looked up anew on each call, so removing the folder brings "/" back with no
    // further step. A later write through t would create the tree again.
    std::filesystem::remove_all(tree);
    EXPECT_EQ(diskRoot(), "/");
}

TEST(Disks, NodesOutsideTheTreeAreNeverNamed)
{
    ZelkTest::TempFolder folder;
    DiskTree tree(folder.native("disks"));
    tree.addDisk({"sdb", "pci0000:00/usb1/1-1/1-1:1.0/host1/target1:0:0/1:0:0:0", "8:16", 2048, 512, true, false, "A",
                  "B", "", "", ""});
    tree.addPartition("sdb", "sdb1", 1, "8:17", 1024);
    // The node is a link out of the tree; the partition's node is missing.
    folder.write("outside", "x");
    std::filesystem::remove(tree.at("dev/sdb"));
    std::filesystem::create_symlink(folder.native("outside"), tree.at("dev/sdb"));
    std::filesystem::remove(tree.at("dev/sdb1"));
    std::vector<Disk> list = disksAt(tree.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].node, "");
    EXPECT_EQ(list[0].writeError, 5u); // nothing to open
    // 2048 sectors of 512 bytes, read without the node.
    EXPECT_EQ(list[0].size, 1048576);  // sysfs still tells
    ASSERT_EQ(list[0].partitions.size(), 1u);
    EXPECT_EQ(list[0].partitions[0].node, "");
}

TEST(DiskTables, MountInfoSwapsAndNames)
{
    // Six lines give three entries. The one numbered "x:1" is kept with hasNumbers false, while
    // the two without a complete part after the " - " separator and the empty one are dropped.
    // Octal escapes are decoded in the mount point and the source alike: \040 is a space, \011 a
    // tab, \134 a backslash.
    std::vector<MountEntry> mounts = parseMountInfo("36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 - ext3 "
                                                    "/dev/root rw,errors=continue\n"
                                                    "37 35 0:44 / /tab\\011x rw - tmpfs tmp\\134s rw\n"
                                                    "38 35 x:1 / /bad rw - tmpfs t rw\n"
                                                    "39 35 8:1 / /short rw\n"
                                                    "40 35 8:1 / - -\n"
                                                    "\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_TRUE(mounts[0].hasNumbers);
    EXPECT_EQ(mounts[0].major, 98u);
    EXPECT_EQ(mounts[0].minor, 0u);
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/a b");
    EXPECT_EQ(mounts[0].source, "/dev/root");
    EXPECT_EQ(mounts[1].mountPoint, "/tab\tx");
    EXPECT_EQ(mounts[1].source, "tmp\\s");
    EXPECT_FALSE(mounts[2].hasNumbers);

    // The heading and the line with a single field give no entry, which leaves two of the four.
    std::vector<SwapEntry> swaps = parseSwaps("Filename Type Size Used Priority\n/dev/sda2 partition 1 0 -2\n"
                                              "/a\\040b file 1 0 -3\nlonely\n");
    ASSERT_EQ(swaps.size(), 2u);
    EXPECT_EQ(swaps[0].path, "/dev/sda2");
    EXPECT_EQ(swaps[0].type, "partition");
    EXPECT_EQ(swaps[1].path, "/a b");

    // Each \x with two hex digits becomes one byte, so \xc3\xa4 yields the two bytes of one UTF-8
    // character. An escape cut short (\x2) or without hex digits (\xzz) stays as written.
    struct {
        const char* encoded;
        const char* plain;
    } names[] = {{"MY\\x20CARD", "MY CARD"}, {"a\\x2fb", "a/b"},   {"\\xc3\\xa4", "\xc3\xa4"},
                 {"x\\x2", "x\\x2"},         {"x\\xzz", "x\\xzz"}, {"plain", "plain"}};
    for (const auto& n : names) {
        EXPECT_EQ(unescapeUdevName(n.encoded), n.plain) << n.encoded;
    }
    // Three octal digits are needed: \040 turns into a space, while the doubled backslash and \9
    // pass through unchanged.
    EXPECT_EQ(unescapeOctal("a\\040b\\\\c\\9"), "a b\\\\c\\9");
}

// The names and sizes of a listing, in one line.
std::string namesAndSizes(const std::vector<Disk>& list)
{
    std::string names;
    for (const Disk& d : list) {
        // Leaves out writeError, which may rightly differ between root and another user; names,
        // sizes and their order must agree.
        names += d.name + "=" + std::to_string(d.size) + " ";
    }
    return names;
}

// The real machine, as root and as an unprivileged user: the listing ends without error, and a
// disk the user may not open still shows its size. The machine's disks may change while the test
// runs (a loop device attached by another program, a swap device sized): a difference counts only
// when the privileged listing is the same before and after the unprivileged one.
TEST(Disks, TheRealMachine)
{
    ZelkTest::StateRoot state; // no tree under it
    bool same = false;
    // Only the comparison of the two listings is tried again. An expectation that fails inside the
    // loop fails the test even if a later attempt agrees.
    for (int attempt = 0; attempt < 5 && !same; ++attempt) {
        std::vector<Disk> privileged = disksAt("/");
        for (const Disk& d : privileged) {
            EXPECT_FALSE(d.name.empty());
            EXPECT_EQ(d.node, "/dev/" + d.name);
            EXPECT_TRUE(d.readable) << d.name;
            EXPECT_GE(d.size, 0) << d.name;
            EXPECT_EQ(d.deviceNumber, diskNumber(d.major, d.minor));
        }
        const std::string expectedNames = namesAndSizes(privileged);
        same = ZelkTest::runUnprivileged([&] {
            // With no tree under the state root, disks() reads "/" as disksAt("/") does above, so
            // the two listings are comparable.
            std::vector<Disk> list = disks();
            bool closedSeen = false;
            for (const Disk& d : list) {
                closedSeen = closedSeen || d.writeError == 5;
                // A refused open must cost no more than the write access: size and readable have
                // to come from elsewhere than the node.
                if (d.writeError == 5 && (d.size < 0 || !d.readable)) {
                    std::cerr << d.name << ": a disk this user may not open lost its size\n";
                    return false;
                }
            }
            const std::string names = namesAndSizes(list);
            if (names != expectedNames) {
                std::cerr << "unprivileged: " << names << "\nas root: " << expectedNames << "\n";
            }
            // Just a note, not a failure: where no disk refuses this user, the check on closed
            // disks had nothing to test.
            if (!closedSeen && !list.empty() && ::geteuid() != 0) {
                std::cerr << "note: every disk here is writable for this user\n";
            }
            return names == expectedNames;
        });
        // The second privileged listing is made only after a mismatch. If it differs from the
        // first, the next attempt starts afresh; after five such attempts same is still false and
        // the test fails.
        if (!same && namesAndSizes(disksAt("/")) == expectedNames) {
            break; // the machine held still: the difference is the listing's own
        }
    }
    EXPECT_TRUE(same);
}

} // namespace DisksTest_test
