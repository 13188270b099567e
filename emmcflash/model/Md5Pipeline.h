// The copy engine's digest on a thread of its own: the engine hands over each chunk as soon as
// it is read, and writes it meanwhile; the thread feeds the chunks to the transfer's MD5 in the
// order given. A chunk's bytes must stay unchanged until its piece is hashed (WaitFor).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

class Md5Context;

class Md5Pipeline {
public:
    // Feeds md5, which the caller finalises only after the pipeline is gone.
    explicit Md5Pipeline(Md5Context& md5);
    // Hashes whatever was handed over, then ends the thread.
    ~Md5Pipeline();
    Md5Pipeline(const Md5Pipeline&) = delete;
    Md5Pipeline& operator=(const Md5Pipeline&) = delete;

    // Hands over size bytes at data; answers the piece's ticket (1, 2, ...).
    uint64_t Feed(const uint8_t* data, uint32_t size);
    // Waits until every piece up to the ticket's is hashed; a failure of the digest is thrown
    // here.
    void WaitFor(uint64_t ticket);

private:
    struct Piece {
        const uint8_t* data;
        uint32_t size;
    };

    void Run();

    Md5Context& m_md5;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces; // guarded by m_mutex
    uint64_t m_fed = 0;         // guarded by m_mutex
    uint64_t m_hashed = 0;      // guarded by m_mutex
    bool m_ending = false;      // guarded by m_mutex
    std::exception_ptr m_failure; // guarded by m_mutex
    std::thread m_thread;
};
