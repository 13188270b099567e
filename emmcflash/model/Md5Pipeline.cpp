#include "Md5Pipeline.h"

#include "FileMemBuffer.h"
#include "Md5Context.h"

Md5Pipeline::Md5Pipeline(Md5Context& md5) : m_md5(md5), m_thread([this] { Run(); }) {}

Md5Pipeline::~Md5Pipeline()
{
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

uint64_t Md5Pipeline::Feed(const uint8_t* data, uint32_t size)
{
    uint64_t ticket = 0;
    {
        std::lock_guard guard(m_mutex);
        m_pieces.push_back({data, size});
        ticket = ++m_fed;
    }
    m_changed.notify_all();
    return ticket;
}

void Md5Pipeline::WaitFor(uint64_t ticket)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_hashed >= ticket || m_failure; });
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void Md5Pipeline::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_ending || !m_pieces.empty(); });
        if (m_pieces.empty())
            return;
        const Piece piece = m_pieces.front();
        const bool failed = m_failure != nullptr; // after a failure the rest is only counted
        lock.unlock();
        std::exception_ptr failure;
        if (!failed) {
            try {
                CFileMemBuffer::UpdateMd5(m_md5, piece.data, piece.size);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        m_pieces.pop_front();
        ++m_hashed;
        if (failure)
            m_failure = failure;
        m_changed.notify_all();
    }
}
