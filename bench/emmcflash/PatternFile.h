// The benchmarks' input files: bytes that differ from position to position, written in 1 MiB
// blocks, so that no layer below can take them for zeros or repeats.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

inline void WritePatternFile(const std::string& path, int64_t size, uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0) {
        std::abort();
    }
    std::vector<char> block(1 << 20);
    uint32_t x = seed;
    for (int64_t done = 0; done < size; done += int64_t(block.size())) {
        for (char& c : block) {
            x = x * 1103515245u + 12345;
            c = char(x >> 23);
        }
        if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) {
            std::abort();
        }
    }
    ::close(fd);
}
