// An in-memory stream that records the calls it gets, for the stream tests.
#pragma once

#include "Lang/Exception.h"
#include "System/Io/BasicStream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace IoTest {

// Reading and writing share one position, as in a file. The members are public so that a test can
// set up data and failures beforehand and inspect the calls afterwards.
template<class T>
class RecordingStream : public System::Io::BasicStream<T> {
public:
    explicit RecordingStream(std::vector<T> data = {}) : data(std::move(data)) {}

    void close() override
    {
        // Counted before the throw, so a close that fails is recorded too.
        ++closes;
        if (failClose) {
            throw Lang::Exception("close failed");
        }
    }
    size_t read(T* buffer, size_t count) override
    {
        reads.push_back(count);
        // The inner min keeps the unsigned subtraction from wrapping when position lies past the
        // end: with 8 bytes and position 12 it gives 8 - 8 = 0.
        const size_t n = std::min(count, data.size() - std::min(data.size(), position));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), n, buffer);
        position += n;
        return n;
    }
    size_t write(const T* buffer, size_t count) override
    {
        // A failing write throws before it is recorded, so writes does not show it.
        if (failWrite) {
            throw Lang::Exception("write failed");
        }
        // Records what was asked, which can be more than writeLimit lets through.
        writes.push_back(count);
        const size_t limit = std::min(count, writeLimit);
        if (data.size() < position + limit) {
            data.resize(position + limit);
        }
        std::copy_n(buffer, limit, data.begin() + static_cast<std::ptrdiff_t>(position));
        position += limit;
        return limit;
    }
    int64_t seek(int64_t offset, int32_t origin) override
    {
        seeks.emplace_back(offset, origin);
        // Origin 0 counts from the start, 1 from the current position, and other values from the
        // end.
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(position)
                                           : static_cast<int64_t>(data.size());
        position = static_cast<size_t>(base + offset);
        return base + offset;
    }
    void flush() override { ++flushes; }
    // Leaves position alone, so it can lie past the end after shrinking.
    void setSize(uint64_t size) override { data.resize(size); }

    std::basic_string<T> text() const { return std::basic_string<T>(data.begin(), data.end()); }

    std::vector<T> data;
    size_t position = 0;
    // The counts asked for, not the counts delivered.
    std::vector<size_t> reads;
    std::vector<size_t> writes;
    std::vector<std::pair<int64_t, int32_t>> seeks;
    int closes = 0;
    int flushes = 0;
    bool failWrite = false;
    bool failClose = false;
    size_t writeLimit = SIZE_MAX; // takes at most this much per write
};

// Bytes 0, 1, 2, ... 255, 0, 1, ...
inline std::vector<unsigned char> counting(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
}

} // namespace IoTest
