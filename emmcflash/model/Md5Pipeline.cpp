#include "Md5Pipeline.h"

#include "FileMemBuffer.h"
#include "Md5Context.h"

#include <algorithm>

Md5Pipeline::Md5Pipeline(Md5Context& md5) : m_md5(md5), m_ring(ringSize), m_thread([this] { Run(); }) {}

Md5Pipeline::~Md5Pipeline()
{
    m_fed.fetch_or(endingBit);
    m_fed.notify_one();
    m_thread.join();
}

uint64_t Md5Pipeline::Feed(const uint8_t* data, uint32_t size)
{
    const uint64_t ticket = (m_fed.load(std::memory_order_relaxed) & ~endingBit) + 1;
    // The slot is free once the piece ringSize before is hashed.
    if (ticket > ringSize && m_hashed.load(std::memory_order_acquire) < ticket - ringSize) {
        m_awaited.store(ticket - ringSize);
        for (uint64_t hashed = m_hashed.load(); hashed < ticket - ringSize; hashed = m_hashed.load()) {
            m_hashed.wait(hashed);
        }
        m_awaited.store(0);
    }
    m_ring[(ticket - 1) % ringSize] = {data, size};
    m_fed.store(ticket);
    // Paired with the digest's store of its flag before it looks at m_fed again: one of the two
    // sees the other's store, so no piece waits for a digest that sleeps.
    if (m_digestSleeping.load()) {
        m_fed.notify_one();
    }
    return ticket;
}

void Md5Pipeline::WaitFor(uint64_t ticket, uint64_t more)
{
    if (m_hashed.load(std::memory_order_acquire) < ticket) {
        const uint64_t fed = m_fed.load(std::memory_order_relaxed) & ~endingBit;
        const uint64_t until = std::max(ticket, std::min(ticket + more, fed));
        m_awaited.store(until);
        // Paired with the digest's store of m_hashed before it looks at m_awaited.
        for (uint64_t hashed = m_hashed.load(); hashed < until; hashed = m_hashed.load()) {
            m_hashed.wait(hashed);
        }
        m_awaited.store(0);
    }
    if (m_failed.load(std::memory_order_acquire)) {
        std::rethrow_exception(m_failure);
    }
}

void Md5Pipeline::Run()
{
    uint64_t hashed = 0;
    for (;;) {
        uint64_t fed = m_fed.load(std::memory_order_acquire);
        if ((fed & ~endingBit) == hashed) {
            if (fed & endingBit) {
                return;
            }
            m_digestSleeping.store(true);
            // Sleeps only while nothing more was fed and the pipeline goes on.
            fed = m_fed.load();
            if ((fed & ~endingBit) == hashed && !(fed & endingBit)) {
                m_fed.wait(fed);
            }
            m_digestSleeping.store(false);
            continue;
        }
        const Piece piece = m_ring[hashed % ringSize];
        if (!m_failed.load(std::memory_order_relaxed)) { // after a failure the rest is only counted
            try {
                CFileMemBuffer::UpdateMd5(m_md5, piece.data, piece.size);
            } catch (...) {
                m_failure = std::current_exception();
                m_failed.store(true, std::memory_order_release);
            }
        }
        m_hashed.store(++hashed);
        const uint64_t awaited = m_awaited.load();
        if (awaited != 0 && awaited <= hashed) {
            m_hashed.notify_one();
        }
    }
}
