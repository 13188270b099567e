// What the tests of the image write share: a small raw program and its data, the image the
// batch build makes of a program, and the comparison of an image with a disk's bytes.
#pragma once

#include "AppCmdLine.h"
#include "BatchSignals.h"
#include "ImageBuild.h"
#include "OutputConsole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace EmmcFlashTest {

// The program of a small image: three sectors of data.bin at sector 40, past the layout areas.
inline const char* const smallRawProgram = "<data>"
                                           "<program start_sector='40' num_partition_sectors='3' filename='data.bin' "
                                           "file_sector_offset='0' SECTOR_SIZE_IN_BYTES='512'/>"
                                           "</data>";
inline const std::string smallRawData = std::string(512, 'A') + std::string(512, 'B') + std::string(512, 'C');

// A plan of 64 copies of small.bin: more than 8 KiB of lines after "-f : writing output file". A
// build of it started with its standard output one page wide (ProgramRun's narrowOut) has taken
// its output and made its temporary by the time that line shows, and cannot end while the test
// reads nothing more (a page read and a page in the pipe are less than what follows), so a
// second program started then meets it there, whatever the speed of either.
inline std::string manyProgramsPlan()
{
    std::string plan = "<data>";
    for (int i = 0; i < 64; ++i) {
        plan += "<program start_sector='" + std::to_string(4096 + 16 * i) +
                "' num_partition_sectors='16' filename='small.bin' file_sector_offset='0'/>";
    }
    return plan + "</data>";
}

// Where two byte strings first differ; -1 when they are equal.
inline int64_t firstDifference(const std::string& a, const std::string& b)
{
    if (a == b) {
        return -1;
    }
    const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return int64_t(left - a.begin());
}

// Where two files first differ, the shorter one read as if zeros followed it; -1 when they do
// not.
inline int64_t firstFileDifference(const std::string& a, const std::string& b)
{
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::string x(1 << 20, '\0');
    std::string y(1 << 20, '\0');
    for (int64_t offset = 0;; offset += int64_t(x.size())) {
        left.read(x.data(), std::streamsize(x.size()));
        right.read(y.data(), std::streamsize(y.size()));
        const auto readLeft = size_t(left.gcount());
        const auto readRight = size_t(right.gcount());
        if (readLeft == 0 && readRight == 0) {
            return -1;
        }
        std::fill(x.begin() + std::ptrdiff_t(readLeft), x.end(), '\0');
        std::fill(y.begin() + std::ptrdiff_t(readRight), y.end(), '\0');
        if (const int64_t at = firstDifference(x, y); at >= 0) {
            return offset + at;
        }
    }
}

// The batch build of the program for a disk of the size ("1G", the smallest) into output (its
// path), as the program's image-build mode runs it.
inline std::string batchImage(const std::string& definition, const std::string& output, const char* size)
{
    CAppCmdLine line;
    const char* argv[] = {"ZelkEmmcFlash", "-f", output.c_str(), "-x", definition.c_str(), "-s", size};
    line.ParseCommandLine(7, argv);
    COutputConsole console; // not attached: writes nothing
    BatchSignals signals;
    EXPECT_EQ(ChooseMode(line), AppMode::imageBuild);
    EXPECT_EQ(RunImageBuild(line, console, signals), 0);
    return output;
}

} // namespace EmmcFlashTest
