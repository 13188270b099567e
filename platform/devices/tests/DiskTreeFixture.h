// The disk tree of the enumeration's table: one disk of every kind the layer tells apart, and
// the devices it leaves out.
#pragma once

#include "DiskTree.h"

namespace DevicesTest {

// sizes in 512-byte sectors
constexpr uint64_t readerSectors = 131072; // 64 MiB

inline void buildTableTree(const DiskTree& t)
{
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/";
    // A USB card reader with two partitions, mounted at two places, with labels.
    t.addDisk(
        {"sdb", usb + "6:0:0:0", "8:16", readerSectors, 512, true, false, "Generic ", " Card  Reader ", "", "", ""});
    t.addPartition("sdb", "sdb1", 1, "8:17", 65536);
    t.addPartition("sdb", "sdb2", 2, "8:18", 63488);
    t.addLabel("MY\\x20CARD", "sdb1");
    t.addLabel("DATA", "sdb2");
    // A non-removable disk that holds "/".
    t.addDisk({"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "8:0", 1048576, 4096, false, false,
               "ATA", "Fixed Disk", "", "", ""});
    t.addPartition("sda", "sda1", 1, "8:1", 1046528);
    // A read-only removable disk, and a reader without medium.
    t.addDisk({"sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "8:32", 2048, 512, true,
               true, "Lock", "Stick", "", "", ""});
    t.addDisk({"sdd", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "8:48", 0, 512, true, false,
               "Multi", "Reader SD", "", "", ""});
    // An MMC disk (not flagged removable: its bus makes it so).
    t.addDisk(
        {"mmcblk0", "platform/soc/mmc_host/mmc0/mmc0:0001", "179:0", 4096, 512, false, false, "", "", "SD32G", "", ""});
    // A disk whose node this user may not open.
    t.addDisk({"sde", "pci0000:00/0000:00:14.0/usb2/2-4/2-4:1.0/host9/target9:0:0/9:0:0:0", "8:64", 1024, 512, true,
               false, "Closed", "Disk", "", "", ""});
    ::chmod(t.at("dev/sde").c_str(), 0);
    // An attached and a detached loop device.
    t.addDisk({"loop0", "virtual", "7:0", 8192, 512, false, false, "", "", "", "/srv/images/card.img", ""});
    t.addDisk({"loop1", "virtual", "7:1", 0, 512, false, false, "", "", "", "", ""});
    // A disk held by a device-mapper device, which itself is left out.
    t.addDisk({"sdf", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "8:80", 2048, 512, false, false, "ATA",
               "Held", "", "", ""});
    t.addHolder("sdf", "dm-0");
    t.addDisk({"dm-0", "virtual", "253:0", 2048, 512, false, false, "", "", "", "", ""});
    // A disk used as swap.
    t.addDisk({"sdg", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", "8:96", 4096, 512, false, false, "ATA",
               "Swap", "", "", ""});
    t.addPartition("sdg", "sdg1", 1, "8:97", 2048);
    t.addPartition("sdg", "sdg2", 2, "8:98", 2048);
    // Left out: md, zram, ram, an optical drive (by name and by its type).
    t.addDisk({"md0", "virtual", "9:0", 2048, 512, false, false, "", "", "", "", ""});
    t.addDisk({"zram0", "virtual", "252:0", 2048, 512, false, false, "", "", "", "", ""});
    t.addDisk({"ram0", "virtual", "1:0", 2048, 512, false, false, "", "", "", "", ""});
    t.addDisk({"sr0", "pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0", "11:0", 2048, 2048, true, true,
               "HL-DT-ST", "DVD", "", "", "5"});
    t.addDisk({"sdz", "pci0000:00/0000:00:17.0/ata5/host4/target4:0:0/4:0:0:0", "65:144", 2048, 2048, true, true,
               "Other", "Optical", "", "", "5"});
    // A disk whose sysfs entry cannot be read: its size is missing.
    t.addDisk({"sdh", "pci0000:00/0000:00:17.0/ata6/host5/target5:0:0/5:0:0:0", "8:112", 2048, 512, false, false, "ATA",
               "Broken", "", "", ""});
    std::filesystem::remove(std::filesystem::canonical(t.at("sys/block/sdh")) / "size");

    t.setMountInfo("21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                   "27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                   "40 27 8:17 / /media/my\\040card rw,nosuid shared:1 - vfat /dev/sdb1 rw\n"
                   "41 27 8:18 / /mnt/data rw - ext4 /dev/sdb2 rw\n"
                   "42 27 8:17 /sub /srv/bound rw - vfat /dev/sdb1 rw\n"
                   "garbage line\n");
    t.setSwaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
               "/dev/sdg2                               partition\t1024\t\t0\t\t-2\n"
               "/swap\\040file                            file\t\t1024\t\t0\t\t-3\n");
}

} // namespace DevicesTest
