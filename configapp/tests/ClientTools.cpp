/*
 * Puts small tool files on disk first and only then stores their paths as registry values, so a
 * path is stored only after its files are in place. The helpers' fatal assertions return only from
 * the helper itself, so the entry function wraps each helper call to stop there too.
 */
#include "ClientTools.h"

#include "win32/registry/Registry.h"
#include "win32/text/SystemText.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <vector>

namespace ConfigAppTest {
namespace {

void writeTool(const std::string& key, const std::u16string& path)
{
    HKEY tools = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevanta\\ZELK\\Settings\\Tools", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &tools, nullptr),
              ERROR_SUCCESS);
    const std::u16string name = platform::fromAnsi(key);
    // The size is in bytes and includes the terminating zero: a 10-character path gives 22. A
    // failure here is not fatal, so the key still gets closed.
    EXPECT_EQ(RegSetValueExW(tools, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(tools);
}

// An icon image of one colour.
void writeIcon(const std::string& file)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 16;
    png.height = 16;
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels;
    for (int i = 0; i < 16 * 16; ++i) {
        pixels.insert(pixels.end(), std::begin(ostrelIconRgba), std::end(ostrelIconRgba));
    }
    // The row stride of 0 means tightly packed rows, here 16 * 4 = 64 bytes each.
    ASSERT_TRUE(png_image_write_to_file(&png, file.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
}

} // namespace

void writeClientTools(const ZelkTest::TempFolder& folder)
{
    // Creates the folder the script redirects into; the shell would not create it.
    folder.write("out/.keep", "");
    // Writing to a temporary name and renaming it means a test waiting for out/cwd never reads it
    // half written.
    folder.write("Ostrel Tools/Ostrel", "#!/bin/sh\npwd -P > '" + folder.native("out/cwd.tmp") + "' && mv '" +
                                            folder.native("out/cwd.tmp") + "' '" + folder.native("out/cwd") + "'\n");
    ASSERT_EQ(chmod(folder.native("Ostrel Tools/Ostrel").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(writeIcon(folder.native("Ostrel Tools/Ostrel.png")));
    folder.write("almire/Almire", "#!/bin/sh\n");
    ASSERT_EQ(chmod(folder.native("almire/Almire").c_str(), 0755), 0);
    // Makes the folder exist while the program in it stays missing.
    folder.write("kessory/readme.txt", "");
    ASSERT_NO_FATAL_FAILURE(writeTool("Ostrel", folder.windows("Ostrel Tools/Ostrel")));
    ASSERT_NO_FATAL_FAILURE(writeTool("Almire", folder.windows("almire/Almire")));
    ASSERT_NO_FATAL_FAILURE(writeTool("Kessory", folder.windows("kessory/Kessory")));
}

} // namespace ConfigAppTest
