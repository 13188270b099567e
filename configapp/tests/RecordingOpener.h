// An opener for the shell that writes the path it is given into a FIFO, which the test reads.
#pragma once

#include "testing/TempFolder.h"
#include "win32/process/Shell.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ZelkTest {

class RecordingOpener {
public:
    RecordingOpener()
    {
        const std::string fifo = folder.native("opened");
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        keeper = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        const std::string script = folder.native("opener.sh");
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << fifo << "'\n";
        ::chmod(script.c_str(), 0700);
        platform::setShellOpener(script);
    }
    ~RecordingOpener()
    {
        platform::setShellOpener({});
        ::close(keeper);
        ::close(reader);
    }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The path the opener was given; empty when nothing came within 30 s.
    std::string next()
    {
        std::string line;
        for (;;) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) {
                return {};
            }
            char c;
            if (::read(reader, &c, 1) != 1) {
                continue; // the test's own writer keeps the FIFO open: no end of file
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
    }

    ZelkTest::TempFolder folder;
    int reader = -1;
    int keeper = -1; // a writer of our own, so that the reader never sees the end
};

} // namespace ZelkTest
