// A disk tree for tests: the shape of sys/block, proc/self/mountinfo, proc/swaps, dev and
// dev/disk/by-label that the disk layer reads (devices/Disks.h), with stand-in disks (regular
// files) as nodes. Every change is a whole file written or a folder made or removed, as the
// kernel's tables change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace DevicesTest {

class DiskTree {
public:
    struct DiskSpec {
        std::string name;          // "sdb"
        std::string parent;        // the device's folder below sys/devices ("pci0000:00/.../6:0:0:0")
        std::string numbers;       // "8:16"
        uint64_t sectors = 0;      // 512-byte units
        uint32_t sectorSize = 512; // logical sector size
        bool removable = false;
        bool readOnly = false;
        std::string vendor;      // device/vendor (written only with a model)
        std::string model;       // device/model
        std::string mmcName;     // device/name
        std::string backingFile; // loop/backing_file
        std::string type;        // device/type ("5" for an optical drive)
    };

    explicit DiskTree(std::string root) : root(std::move(root)) { std::filesystem::create_directories(this->root); }

    const std::string& path() const { return root; }
    std::string at(const std::string& name) const { return root + "/" + name; }

    // The disk's node (a sparse file of the disk's size), its folder
    // (sys/devices/<parent>/block/<name>), its device folder's strings and, last, the sys/block
    // link that makes it a disk.
    void addDisk(const DiskSpec& d) const
    {
        node(d.name, d.sectors * 512);
        const std::string device = "sys/devices/" + d.parent;
        const std::string folder = device + "/block/" + d.name;
        write(folder + "/size", std::to_string(d.sectors) + "\n");
        write(folder + "/dev", d.numbers + "\n");
        write(folder + "/ro", d.readOnly ? "1\n" : "0\n");
        write(folder + "/removable", d.removable ? "1\n" : "0\n");
        write(folder + "/queue/logical_block_size", std::to_string(d.sectorSize) + "\n");
        std::filesystem::create_directories(at(folder + "/holders"));
        if (!d.model.empty()) {
            write(device + "/model", d.model + "\n");
            write(device + "/vendor", d.vendor + "\n");
        }
        if (!d.mmcName.empty()) {
            write(device + "/name", d.mmcName + "\n");
        }
        if (!d.type.empty()) {
            write(device + "/type", d.type + "\n");
        }
        if (!d.backingFile.empty()) {
            write(folder + "/loop/backing_file", d.backingFile + "\n");
        }
        std::filesystem::create_symlink("../..", at(folder + "/device"));
        std::filesystem::create_directories(at("sys/block"));
        std::filesystem::create_symlink("../devices/" + d.parent + "/block/" + d.name, at("sys/block/" + d.name));
    }

    // A partition's node, then its folder inside the disk's folder, made aside (in staging/) and
    // moved in.
    void addPartition(const std::string& disk, const std::string& name, uint32_t number, const std::string& numbers,
                      uint64_t sectors) const
    {
        node(name, sectors * 512);
        const std::string staged = "staging/" + name;
        write(staged + "/partition", std::to_string(number) + "\n");
        write(staged + "/dev", numbers + "\n");
        write(staged + "/size", std::to_string(sectors) + "\n");
        std::filesystem::create_directories(at(staged + "/holders"));
        std::filesystem::rename(at(staged), at("sys/block/" + disk + "/" + name));
    }

    void removePartition(const std::string& disk, const std::string& name) const
    {
        std::filesystem::remove_all(std::filesystem::path(at("sys/block/" + disk)) / name);
        std::filesystem::remove(at("dev/" + name));
    }

    // The sys/block link first: the disk is gone, then what it left.
    void removeDisk(const std::string& name) const
    {
        const std::string link = at("sys/block/" + name);
        std::filesystem::path folder = std::filesystem::canonical(link);
        std::filesystem::remove(link);
        std::filesystem::remove_all(folder);
        std::filesystem::remove(at("dev/" + name));
    }

    // A medium put in (sectors > 0) or taken out (0).
    void setSectors(const std::string& disk, uint64_t sectors) const
    {
        write("sys/block/" + disk + "/size", std::to_string(sectors) + "\n");
    }

    void addHolder(const std::string& device, const std::string& holder) const
    {
        write("sys/block/" + device + "/holders/" + holder, "");
    }

    // The tables, written whole.
    void setMountInfo(const std::string& text) const { write("proc/self/mountinfo", text); }
    void setSwaps(const std::string& text) const { write("proc/swaps", text); }
    void addLabel(const std::string& encodedLabel, const std::string& device) const
    {
        std::filesystem::create_directories(at("dev/disk/by-label"));
        std::filesystem::create_symlink("../../" + device, at("dev/disk/by-label/" + encodedLabel));
    }

    // A stand-in node: a sparse file of the given size.
    void node(const std::string& name, uint64_t size) const
    {
        write("dev/" + name, "");
        std::filesystem::resize_file(at("dev/" + name), size);
        ::chmod(at("dev/" + name).c_str(), 0666); // any user may write it
    }

    // A whole file at once: written aside and moved over the old one.
    void write(const std::string& name, const std::string& text) const
    {
        std::filesystem::path file = at(name);
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::path staged = file.parent_path() / ("." + file.filename().string() + ".new");
        std::ofstream(staged, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::rename(staged, file);
    }

private:
    std::string root;
};

} // namespace DevicesTest
