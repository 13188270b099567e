// A temporary folder for a file test, removed with everything in it afterwards.
#pragma once

#include "win32/Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace FileTest {

class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-file-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("no temporary folder");
        }
        root = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(root, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The Linux path of a name in the folder.
    std::string native(const std::string& name = {}) const { return name.empty() ? root : root + "/" + name; }
    // The same as a Windows text (a rooted path without a drive).
    std::u16string windows(const std::string& name = {}) const { return platform::fromUtf8(native(name)); }

    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(native(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(native(name)); }

private:
    std::string root;
};

} // namespace FileTest
