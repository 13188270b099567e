// What Debian's python3-olefile, a reader of compound files independent of ours, sees in a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace EmmcFlashTest {

// Every element's path ("a/b"), sorted, then for each stream asked for, "path=hex bytes". A
// file python3-olefile cannot read fails the test.
inline std::vector<std::string> olefileListing(const std::string& path, const std::vector<std::string>& streams = {})
{
    std::string command = "/usr/bin/python3 -c \""
                          "import olefile, sys\n"
                          "o = olefile.OleFileIO(sys.argv[1])\n"
                          "for e in sorted('/'.join(e) for e in o.listdir(streams=True, storages=True)): print(e)\n"
                          "for s in sys.argv[2:]: print(s + '=' + o.openstream(s).read().hex())\n"
                          "\" '" +
                          path + "'";
    for (const auto& stream : streams) {
        command += " '" + stream + "'";
    }
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "python3 did not start";
        return lines;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        lines.push_back(text);
    }
    EXPECT_EQ(::pclose(pipe), 0) << "python3-olefile could not read " << path;
    return lines;
}

} // namespace EmmcFlashTest
