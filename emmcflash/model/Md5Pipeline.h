// The copy engine's digest on a thread of its own: the engine hands over each chunk as soon as
// it is read, and writes it meanwhile; the thread feeds the chunks to the transfer's MD5 in the
// order given. A chunk's bytes must stay unchanged until its piece is hashed (WaitFor).
//
// The handover takes no lock: the pieces wait in a ring, and each side counts what it did in an
// atomic counter. Either side sleeps only when it has to and is woken only when what it waits
// for is there (the digest thread when a piece arrives while it sleeps, the engine when the
// piece it waits for is hashed), so a digest that keeps up makes no system call between
// pieces: on a busy machine every wake-up lets another thread take the digest's processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

class Md5Context;

class Md5Pipeline {
public:
    // Pieces that may wait at a time; a Feed beyond waits for the digest.
    static constexpr uint32_t ringSize = 1024;

    // Feeds md5, which the caller finalises only after the pipeline is gone.
    explicit Md5Pipeline(Md5Context& md5);
    // Hashes whatever was handed over, then ends the thread.
    ~Md5Pipeline();
    Md5Pipeline(const Md5Pipeline&) = delete;
    Md5Pipeline& operator=(const Md5Pipeline&) = delete;

    // Hands over size bytes at data; answers the piece's ticket (1, 2, ...). One thread feeds
    // and waits.
    uint64_t Feed(const uint8_t* data, uint32_t size);
    // Waits until every piece up to the ticket's is hashed; a failure of the digest is thrown
    // here. When the ticket's piece is not hashed yet, it waits for up to more pieces after it
    // as well (those fed by then), so that a digest that is behind wakes the caller once for
    // several pieces.
    void WaitFor(uint64_t ticket, uint64_t more = 0);

private:
    struct Piece {
        const uint8_t* data;
        uint32_t size;
    };
    // Set in m_fed when the pipeline ends; tickets stay far below it.
    static constexpr uint64_t endingBit = uint64_t(1) << 63;

    void Run();

    Md5Context& m_md5;
    std::vector<Piece> m_ring;          // piece t at (t - 1) % ringSize, written before m_fed shows it
    std::atomic<uint64_t> m_fed{0};     // pieces handed over, with endingBit at the end
    std::atomic<uint64_t> m_hashed{0};  // pieces hashed (or, after a failure, passed)
    std::atomic<uint64_t> m_awaited{0}; // the ticket the feeder sleeps for, 0 when it does not
    std::atomic<bool> m_digestSleeping{false};
    std::atomic<bool> m_failed{false}; // m_failure is set
    std::exception_ptr m_failure;      // written by the digest thread before m_failed
    std::thread m_thread;
};
