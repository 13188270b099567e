/*
 * Builds disk records from sysfs below a root, and finds the disk or partition behind an open
 * descriptor. An enumeration lists sys/block, drops the kinds leftOut recognises and lets readDisk
 * fill in each remaining disk with its partitions. When use is asked for, one UseTables is built
 * first and shared by those reads, matching mounts, swaps and labels to device nodes by NodeId.
 * diskOfDescriptor goes straight to the real sysfs for a block device, but searches the
 * enumeration of the disk tree for a regular file. Records are built afresh at each call.
 */
#include "devices/Disks.h"

#include "devices/DiskTables.h"
#include "devices/TextFiles.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Root.h"
#include "win32/text/SystemMessage.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::devices {
namespace {

// A path below the root: "/" + "sys/block" is "/sys/block".
std::string below(const std::string& root, std::string_view path)
{
    // Table paths are absolute, so their leading slashes go first: "/dev/sdb1" below "/tmp/t"
    // becomes "/tmp/t/dev/sdb1".
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (root.empty() || root == "/") {
        return "/" + std::string(path);
    }
    return root + "/" + std::string(path);
}

std::string realPath(const std::string& path)
{
    // With a null buffer realpath allocates the result, which is why it is released with free. A
    // path that does not exist gives an empty string.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return {};
    }
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// A sysfs attribute, trimmed; nothing when it cannot be read.
std::optional<std::string> attribute(const std::string& path)
{
    std::optional<std::string> text = readSmallText(path, 4096);
    if (!text) {
        return std::nullopt;
    }
    return std::string(trimmedText(*text));
}

std::optional<uint64_t> numberAttribute(const std::string& path)
{
    std::optional<std::string> text = attribute(path);
    // Nineteen digits stay below 2^64, so stoull cannot throw for range. Requiring digits
    // throughout also refuses "-1", which stoull would wrap to a huge value.
    if (!text || text->empty() || text->size() > 19 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(*text);
}

bool flagAttribute(const std::string& path)
{
    std::optional<uint64_t> value = numberAttribute(path);
    // A missing or unreadable attribute counts as false.
    return value && *value != 0;
}

// "8:16" → 8, 16.
bool majorMinor(const std::string& text, uint32_t& major, uint32_t& minor)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() > 24) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long a = std::strtoull(text.c_str(), &end, 10);
    // The first number must stop exactly at the colon: "8x:16" is refused here.
    if (end != text.c_str() + colon || errno) {
        return false;
    }
    unsigned long long b = std::strtoull(text.c_str() + colon + 1, &end, 10);
    // Linux device numbers have 12 bits of major and 20 of minor, the widths diskNumber packs side
    // by side. The outputs are written after both parts pass, so a failure leaves them alone.
    if (*end != '\0' || errno || a > 0xFFF || b > 0xFFFFF) {
        return false;
    }
    major = static_cast<uint32_t>(a);
    minor = static_cast<uint32_t>(b);
    return true;
}

std::vector<std::string> folderNames(const std::string& path)
{
    std::vector<std::string> names;
    DIR* folder = ::opendir(path.c_str());
    // A folder that cannot be opened looks the same as an empty one, so callers need no test for
    // optional folders such as holders.
    if (!folder) {
        return names;
    }
    while (dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(folder);
    // readdir gives no useful order. This one is by bytes, so "sdb10" comes before "sdb2";
    // readDisk sorts partitions again by number for that reason.
    std::sort(names.begin(), names.end());
    return names;
}

bool startsWithThenDigit(std::string_view name, std::string_view prefix)
{
    // The digit keeps longer words with the same beginning apart: "ata1" matches "ata", "atapi"
    // does not.
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix && name[prefix.size()] >= '0' &&
           name[prefix.size()] <= '9';
}

bool isLoop(std::string_view name)
{
    return startsWithThenDigit(name, "loop");
}

// A whole disk that is not listed: device-mapper, md, zram and ram devices, optical drives and
// loop devices without a backing file.
bool leftOut(const std::string& sysDisk, const std::string& name)
{
    // The name or the sysfs subfolder is enough, so a device-mapper disk under another name is
    // still recognised; md is tested the same way below.
    if (name.rfind("dm-", 0) == 0 || isFolder(sysDisk + "/dm")) {
        return true;
    }
    if (startsWithThenDigit(name, "md") || name.rfind("md_", 0) == 0 || isFolder(sysDisk + "/md")) {
        return true;
    }
    if (startsWithThenDigit(name, "zram") || startsWithThenDigit(name, "ram")) {
        return true;
    }
    // SCSI type 5 is the CD/DVD class, which catches optical drives whose name does not start with
    // "sr".
    if (startsWithThenDigit(name, "sr") || attribute(sysDisk + "/device/type").value_or("") == "5") {
        return true;
    }
    if (isLoop(name)) {
        return attribute(sysDisk + "/loop/backing_file").value_or("").empty();
    }
    return false;
}

// The bus a device path runs over, from the components of its sysfs path.
std::string busOf(const std::string& instanceId)
{
    std::vector<std::string_view> parts;
    std::string_view rest = instanceId;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) {
            parts.push_back(part);
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    auto any = [&](auto test) { return std::any_of(parts.begin(), parts.end(), test); };
    // The order of these tests decides, since one path can match several. A USB stick's path holds
    // both "usb1" and "host6", and a SATA disk's both "ata1" and "host0"; the host test must come
    // last, or both would be reported as "scsi".
    if (any([](std::string_view p) { return startsWithThenDigit(p, "usb"); })) {
        return "usb";
    }
    if (any([](std::string_view p) { return p == "mmc_host" || startsWithThenDigit(p, "mmc"); })) {
        return "mmc";
    }
    if (any([](std::string_view p) { return startsWithThenDigit(p, "nvme"); })) {
        return "nvme";
    }
    if (any([](std::string_view p) { return startsWithThenDigit(p, "virtio"); })) {
        return "virtio";
    }
    if (any([](std::string_view p) { return startsWithThenDigit(p, "ata"); })) {
        return "ata";
    }
    if (any([](std::string_view p) { return startsWithThenDigit(p, "host"); })) {
        return "scsi";
    }
    return {};
}

// The identity of a node for matching the tables' paths with the disks: a block device by its
// device number, anything else by its file.
struct NodeId {
    // Keeps the two kinds apart: a device number in first can never equal the file system number
    // and inode of an ordinary file.
    bool block = false;
    uint64_t first = 0;
    uint64_t second = 0;
    // Gives the ordering the labels map needs and the equality used for matching.
    auto operator<=>(const NodeId&) const = default;
};

std::optional<NodeId> nodeId(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a by-label or by-uuid link gets the same identity as the node it
    // leads to.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (S_ISBLK(st.st_mode)) {
        return NodeId{true, st.st_rdev, 0};
    }
    return NodeId{false, st.st_dev, st.st_ino};
}

// The mount table, swaps and labels of a root, keyed for the disks and partitions. What each
// mount and swap source is, is looked up once for all of them.
class UseTables {
public:
    // The tables are parsed before the lookups, because the source vectors run parallel to them:
    // entry i of mountSources belongs to entry i of mounts, and likewise for swaps.
    explicit UseTables(const std::string& root) : root(root)
    {
        mounts = parseMountInfo(readSmallText(below(root, "proc/self/mountinfo"), tableLimit).value_or(""));
        swaps = parseSwaps(readSmallText(below(root, "proc/swaps"), tableLimit).value_or(""));
        for (const MountEntry& m : mounts) {
            // Sources such as "tmpfs" or "proc" are not paths. They still push an empty entry, as
            // skipping them would shift the indexes that follow.
            mountSources.push_back(!m.source.empty() && m.source.front() == '/' ? nodeId(below(root, m.source))
                                                                                : std::nullopt);
        }
        for (const SwapEntry& sw : swaps) {
            // A swap file is not a device, so it gets an empty entry and marks no disk as swap.
            swapSources.push_back(sw.type == "partition" ? nodeId(below(root, sw.path)) : std::nullopt);
        }
        const std::string labelFolder = below(root, "dev/disk/by-label");
        for (const std::string& name : folderNames(labelFolder)) {
            if (std::optional<NodeId> id = nodeId(labelFolder + "/" + name)) {
                // emplace keeps the first entry, so when two links lead to one device the label
                // that sorts first stays.
                labels.emplace(*id, unescapeUdevName(name));
            }
        }
    }

    // What uses the device of these numbers, whose node is at nodePath and whose sysfs folder
    // is sysFolder.
    DiskUse useOf(uint32_t major, uint32_t minor, const std::string& nodePath, const std::string& sysFolder) const
    {
        DiskUse use;
        std::optional<NodeId> id = nodeId(nodePath);
        for (size_t i = 0; i < mounts.size(); ++i) {
            const MountEntry& m = mounts[i];
            // Either key is enough. Btrfs, for one, reports a device number of its own in the
            // mount table, so there only the source leads to the disk. The test of id matters: two
            // empty optionals compare equal, and a missing node would otherwise match each mount
            // whose source has no identity.
            if ((m.hasNumbers && m.major == major && m.minor == minor) || (id && mountSources[i] == id)) {
                use.mountPoints.push_back(m.mountPoint);
            }
        }
        for (size_t i = 0; i < swaps.size(); ++i) {
            if (id && swapSources[i] == id) {
                use.swap = true;
            }
        }
        if (id) {
            if (auto found = labels.find(*id); found != labels.end()) {
                use.label = found->second;
            }
        }
        use.holders = folderNames(sysFolder + "/holders");
        return use;
    }

private:
    static constexpr size_t tableLimit = 4 * 1024 * 1024;
    std::string root;
    std::vector<MountEntry> mounts;
    std::vector<std::optional<NodeId>> mountSources; // of each mount, when it is a path
    std::vector<SwapEntry> swaps;
    std::vector<std::optional<NodeId>> swapSources; // of each swap partition
    std::map<NodeId, std::string> labels;
};

// The node of a device name below the root: "/dev/sdb", or in a tree the node's real path,
// which must lie inside the tree (empty otherwise, or when it is missing).
std::string nodeOf(const std::string& root, const std::string& name)
{
    const std::string path = below(root, "dev/" + name);
    if (root.empty() || root == "/") {
        return path;
    }
    const std::string real = realPath(path);
    const std::string realRoot = realPath(root);
    // The slash is part of the comparison, so with the root "/tmp/tree" a node resolving to
    // "/tmp/tree2/sdb" counts as outside.
    if (real.empty() || realRoot.empty() || real.compare(0, realRoot.size() + 1, realRoot + "/") != 0) {
        return {};
    }
    return real;
}

uint32_t writeErrorOf(const Disk& disk)
{
    // The causes are tried in a fixed order, so a read-only disk reports 19 even when the user
    // also lacks permission. readDisk must have set readOnly, removalPolicy, size and node before
    // calling this.
    if (disk.readOnly) {
        return 19; // ERROR_WRITE_PROTECT
    }
    if (disk.removalPolicy == removalSurprise && disk.size == 0) {
        return 21; // ERROR_NOT_READY: no medium
    }
    // AT_EACCESS checks the effective user, as open would, instead of the real one. The node
    // itself is not opened.
    if (disk.node.empty() || ::faccessat(AT_FDCWD, disk.node.c_str(), W_OK, AT_EACCESS) != 0) {
        return 5; // ERROR_ACCESS_DENIED
    }
    return 0;
}

// Reads one whole disk from its sysfs folder (sys/block/<name>, whose real path the caller may
// know already); what uses it and its partitions only when given the tables.
Disk readDisk(const std::string& root, const std::string& name, const UseTables* tables,
              const std::string& knownReal = {})
{
    const std::string sys = below(root, "sys/block/" + name);
    Disk disk;
    disk.name = name;
    disk.node = nodeOf(root, name);
    const std::string sysRoot = realPath(below(root, "sys"));
    const std::string real = knownReal.empty() ? realPath(sys) : knownReal;
    struct stat st {};
    // The instance id is taken when sys/block/<name> is a link leading inside sys:
    // "/sys/devices/x/block/sdb" gives "/devices/x/block/sdb". A tree with plain folders there
    // gets an empty id, and so an empty bus.
    if (!sysRoot.empty() && real.size() > sysRoot.size() && real.compare(0, sysRoot.size() + 1, sysRoot + "/") == 0 &&
        ::lstat(sys.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        disk.instanceId = real.substr(sysRoot.size());
    }
    disk.bus = busOf(disk.instanceId);
    disk.model = attribute(sys + "/device/model").value_or("");
    if (!disk.model.empty()) {
        disk.vendor = attribute(sys + "/device/vendor").value_or("");
    } else {
        disk.model = attribute(sys + "/device/name").value_or(""); // MMC cards
    }
    disk.friendlyName = disk.vendor.empty()  ? disk.model
                        : disk.model.empty() ? disk.vendor
                                             : disk.vendor + " " + disk.model;
    disk.backingFile = isLoop(name) ? attribute(sys + "/loop/backing_file").value_or("") : "";
    disk.diskSequence = attribute(sys + "/diskseq").value_or("");
    disk.readOnly = flagAttribute(sys + "/ro");
    disk.removable = flagAttribute(sys + "/removable");
    // Needs bus and backingFile, so it must stay below both. USB and MMC disks count here even
    // when sysfs does not call them removable.
    disk.removalPolicy = disk.removable || disk.bus == "usb" || disk.bus == "mmc" || !disk.backingFile.empty()
                             ? removalSurprise
                             : removalNotExpected;

    std::optional<uint64_t> sectors = numberAttribute(sys + "/size");
    std::optional<uint64_t> sectorSize = numberAttribute(sys + "/queue/logical_block_size");
    uint32_t major = 0;
    uint32_t minor = 0;
    // The bound on sectors keeps the multiplication by 512 within int64_t.
    if (!sectors || !sectorSize || *sectors > uint64_t(INT64_MAX) / 512 || *sectorSize > UINT32_MAX ||
        !majorMinor(attribute(sys + "/dev").value_or(""), major, minor)) {
        // Returns with the names filled in, while size, device numbers and writeError keep their
        // defaults, and use and partitions stay empty.
        disk.readable = false;
        return disk;
    }
    // sysfs counts size in units of 512 bytes whatever the logical sector size: 2048 gives 1048576
    // bytes, even on a disk with 4096-byte sectors.
    disk.size = int64_t(*sectors * 512);
    disk.sectorSize = uint32_t(*sectorSize);
    disk.major = major;
    disk.minor = minor;
    disk.deviceNumber = diskNumber(major, minor);
    disk.writeError = writeErrorOf(disk);
    if (tables) {
        disk.use = tables->useOf(major, minor, disk.node, sys);
    }

    for (const std::string& entry : folderNames(sys)) {
        // The kernel names a partition's folder after its disk ("sdb1", "nvme0n1p1"): the
        // disk's other entries are attributes, never opened as partitions.
        if (entry.size() <= name.size() || entry.compare(0, name.size(), name) != 0) {
            continue;
        }
        const std::string folder = sys + "/" + entry;
        std::optional<uint64_t> number = numberAttribute(folder + "/partition");
        DiskPartition part;
        // An entry without a readable partition number or device number is dropped, along with
        // whatever part already holds.
        if (!number || *number > UINT32_MAX ||
            !majorMinor(attribute(folder + "/dev").value_or(""), part.major, part.minor)) {
            continue;
        }
        part.name = entry;
        part.node = nodeOf(root, entry);
        part.number = uint32_t(*number);
        std::optional<uint64_t> partSectors = numberAttribute(folder + "/size");
        // An unreadable or too large size becomes -1 and the partition is still listed.
        part.size = partSectors && *partSectors <= uint64_t(INT64_MAX) / 512 ? int64_t(*partSectors * 512) : -1;
        if (tables) {
            part.use = tables->useOf(part.major, part.minor, part.node, folder);
        }
        disk.partitions.push_back(std::move(part));
    }
    std::sort(disk.partitions.begin(), disk.partitions.end(),
              [](const DiskPartition& a, const DiskPartition& b) { return a.number < b.number; });
    return disk;
}

} // namespace

bool Disk::inUse() const
{
    return use.inUse() ||
           std::any_of(partitions.begin(), partitions.end(), [](const DiskPartition& p) { return p.use.inUse(); });
}

std::string diskTreeFolder()
{
    return platform::stateRoot() + "/disks";
}

std::string diskRoot()
{
    try {
        const std::string tree = diskTreeFolder();
        // Looked up at each call, so creating or removing the folder takes effect at the next
        // enumeration. If finding the state root throws, the real root serves.
        return isFolder(tree) ? tree : "/";
    } catch (const std::exception&) {
        return "/";
    }
}

namespace {

// The tables of what uses the disks under a root, when the detail asks for them.
std::optional<UseTables> useTablesFor(const std::string& root, DiskDetail detail)
{
    std::optional<UseTables> tables;
    if (detail == DiskDetail::use) {
        tables.emplace(root);
    }
    return tables;
}

std::vector<Disk> readDisks(const std::string& root, DiskDetail detail)
{
    installDiskControl();
    // Declared outside the try so that the disks finished before an exception are still returned.
    std::vector<Disk> result;
    try {
        const std::optional<UseTables> tables = useTablesFor(root, detail);
        const std::string block = below(root, "sys/block");
        for (const std::string& name : folderNames(block)) {
            if (!leftOut(block + "/" + name, name)) {
                result.push_back(readDisk(root, name, tables ? &*tables : nullptr));
            }
        }
    } catch (const std::exception&) {
        // Out of memory: what was read so far.
    }
    return result;
}

} // namespace

std::vector<Disk> disksAt(const std::string& root)
{
    return readDisks(root, DiskDetail::use);
}

std::vector<Disk> disks()
{
    return disksAt(diskRoot());
}

std::optional<DiskOfNode> diskOfDescriptor(int fd, DiskDetail detail)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    try {
        if (S_ISBLK(st.st_mode)) {
            // A real block device: the real sysfs, whatever root serves the enumeration.
            const uint32_t major = ::major(st.st_rdev);
            const uint32_t minor = ::minor(st.st_rdev);
            // For 8:17 this resolves to a folder such as "/sys/devices/x/block/sdb/sdb1".
            const std::string entry = realPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
            if (entry.empty()) {
                return std::nullopt;
            }
            std::optional<uint64_t> partition = numberAttribute(entry + "/partition");
            // A partition's folder lies inside its disk's, so cutting the last component gives
            // ".../block/sdb", and from it the name "sdb"; the partition number is 1 in this
            // example.
            const std::string diskFolder = partition ? entry.substr(0, entry.rfind('/')) : entry;
            const std::string name = diskFolder.substr(diskFolder.rfind('/') + 1);
            const std::optional<UseTables> tables = useTablesFor("/", detail);
            // leftOut is not consulted on this path, so a descriptor of a device-mapper or optical
            // device also gets a record, though the enumeration omits it.
            DiskOfNode found{readDisk("/", name, tables ? &*tables : nullptr, diskFolder),
                             partition ? uint32_t(*partition) : 0};
            return found;
        }
        if (!S_ISREG(st.st_mode)) {
            return std::nullopt;
        }
        const std::string root = diskRoot();
        // Without a disk tree a regular file cannot stand for a disk.
        if (root == "/") {
            return std::nullopt;
        }
        const NodeId id{false, st.st_dev, st.st_ino};
        for (Disk& disk : readDisks(root, detail)) {
            // A disk whose node is empty or missing yields an empty optional, which is unequal to
            // any id.
            if (nodeId(disk.node) == id) {
                return DiskOfNode{std::move(disk), 0};
            }
            for (const DiskPartition& part : disk.partitions) {
                if (nodeId(part.node) == id) {
                    // Copied first, because part belongs to the disk that is moved into the
                    // result.
                    uint32_t number = part.number;
                    return DiskOfNode{std::move(disk), number};
                }
            }
        }
    } catch (const std::exception& failure) {
        // The caller is told there is no disk; the trace says why.
        platform::debugOutput(
            "Disks: the disk of a descriptor cannot be read: " + platform::withoutLineBreak(failure.what()) + "\n");
    }
    return std::nullopt;
}

} // namespace platform::devices
