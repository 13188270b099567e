/*
 * Keeps a growable byte vector in memory and serves it through the IStream interface.
 * CreateStreamOnHGlobal makes a stream with a fresh block; Clone makes another stream over that
 * same block. Each stream has its own position, but bytes and positions alike are touched only
 * under the block's lock. The stream methods check their arguments and take that lock, then Read,
 * Write and Seek leave the arithmetic to the StreamBytes functions, which do no locking
 * themselves.
 */
#include "com/Stream.h"

#include "win32/sync/Lock.h"
#include "win32/sync/ThreadAnnotations.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The largest stream: what a memory handle of a 32-bit system could hold.
constexpr uint64_t maxStreamSize = UINT32_MAX;
// Bounds the temporary buffer of CopyTo: copying 150000 stored bytes takes passes of 65536, 65536
// and 18928.
constexpr size_t copyChunk = 64 * 1024;

// The bytes, shared by a stream and its clones.
struct Block {
    platform::Lock mutex{"the stream block's lock"};
    std::vector<uint8_t> bytes ZELK_GUARDED_BY(mutex);
};

// Its life is governed by the reference count, which starts at 1 for the creator. The block
// outlives a released stream as long as a clone still holds it.
class MemoryStream final : public IStream {
public:
    MemoryStream(std::shared_ptr<Block> block, uint64_t position) : m_block(std::move(block)), m_position(position) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // The result is kept in a local because m_count no longer exists after the delete.
        ULONG count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read != nullptr) {
            *read = 0;
        }
        if (buffer == nullptr && size != 0) {
            return STG_E_INVALIDPOINTER;
        }
        // Held across the whole transfer, since the read moves m_position as well as using the
        // bytes.
        platform::LockGuard lock(m_block->mutex);
        const ULONG count = Com::StreamBytes::read(m_block->bytes, m_position, buffer, size);
        if (read != nullptr) {
            *read = count;
        }
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written != nullptr) {
            *written = 0;
        }
        if (buffer == nullptr && size != 0) {
            return STG_E_INVALIDPOINTER;
        }
        if (size == 0) {
            return S_OK;
        }
        platform::LockGuard lock(m_block->mutex);
        // The write is all or nothing, so on success the count reported is the full size.
        const HRESULT hr = Com::StreamBytes::write(m_block->bytes, m_position, buffer, size, maxStreamSize);
        if (SUCCEEDED(hr) && written != nullptr) {
            *written = size;
        }
        return hr;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        platform::LockGuard lock(m_block->mutex);
        const HRESULT hr = Com::StreamBytes::seek(m_position, m_block->bytes.size(), move, origin);
        if (SUCCEEDED(hr) && newPosition != nullptr) {
            newPosition->QuadPart = m_position;
        }
        return hr;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        if (newSize.QuadPart > maxStreamSize) {
            return STG_E_MEDIUMFULL;
        }
        platform::LockGuard lock(m_block->mutex);
        // Only the byte vector changes here. After a shrink, a stream positioned past the new end
        // keeps its position and reads 0 bytes there; growth adds zero bytes.
        try {
            m_block->bytes.resize(static_cast<size_t>(newSize.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        if (read != nullptr) {
            read->QuadPart = 0;
        }
        if (written != nullptr) {
            written->QuadPart = 0;
        }
        if (target == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        std::vector<uint8_t> chunk;
        uint64_t left = size.QuadPart;
        while (left != 0) {
            ULONG got = 0;
            {
                // The target may be a clone over the same block: write outside the lock.
                platform::LockGuard lock(m_block->mutex);
                // Taken afresh on each pass, because another stream over the block may have
                // resized it while the lock was released.
                const size_t stored = m_block->bytes.size();
                // Must come before the subtraction below, which would wrap round for a position
                // past the end. Running out of bytes early still ends in S_OK; the count in read
                // tells how many there were.
                if (m_position >= stored) {
                    break;
                }
                got = static_cast<ULONG>(std::min<uint64_t>({stored - m_position, left, copyChunk}));
                const uint8_t* from = m_block->bytes.data() + m_position;
                // The bytes are copied out because a pointer into the vector could dangle once the
                // lock is released and a write makes it grow.
                chunk.assign(from, from + got);
                m_position += got;
            }
            if (read != nullptr) {
                read->QuadPart += got;
            }
            left -= got;
            ULONG put = 0;
            HRESULT hr = target->Write(chunk.data(), got, &put);
            if (written != nullptr) {
                written->QuadPart += put;
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (stat == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        platform::LockGuard lock(m_block->mutex);
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_block->bytes.size();
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT Clone(IStream** clone) override
    {
        if (clone == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // The position is read under the lock and the new stream built after it; from then on the
        // two positions move independently.
        uint64_t position;
        {
            platform::LockGuard lock(m_block->mutex);
            position = m_position;
        }
        *clone = new (std::nothrow) MemoryStream(m_block, position);
        return *clone == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    std::atomic<ULONG> m_count{1};
    std::shared_ptr<Block> m_block;
    // Private to this stream, yet guarded by the shared block's lock, so one lock covers both
    // position and bytes.
    uint64_t m_position ZELK_GUARDED_BY(m_block->mutex);
};

} // namespace

namespace Com {

ULONG StreamBytes::read(const std::vector<uint8_t>& bytes, uint64_t& position, void* buffer, ULONG size)
{
    // A position past the end counts as nothing available instead of wrapping the unsigned
    // subtraction.
    const uint64_t available = position < bytes.size() ? bytes.size() - position : 0;
    const auto count = static_cast<ULONG>(std::min<uint64_t>(available, size));
    // With nothing to copy, buffer may be null and must not reach memcpy.
    if (count != 0) {
        std::memcpy(buffer, bytes.data() + position, count);
    }
    position += count;
    return count;
}

HRESULT StreamBytes::write(std::vector<uint8_t>& bytes, uint64_t& position, const void* buffer, ULONG size,
                           uint64_t maxSize)
{
    if (size == 0) {
        return S_OK;
    }
    const uint64_t end = position + size;
    if (end > maxSize) {
        return STG_E_MEDIUMFULL;
    }
    try {
        // Writing past the end fills the gap with zeros: 3 bytes at position 10 of a 4-byte block
        // give end 13, zeros at 4 to 9 and the data at 10 to 12. A write inside the block leaves
        // its size alone.
        if (end > bytes.size()) {
            bytes.resize(static_cast<size_t>(end));
        }
    } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
    }
    std::memcpy(bytes.data() + position, buffer, size);
    position = end;
    return S_OK;
}

HRESULT StreamBytes::seek(uint64_t& position, uint64_t size, LARGE_INTEGER move, DWORD origin)
{
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(position); break;
    case STREAM_SEEK_END: base = static_cast<int64_t>(size); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    // With size 100 and STREAM_SEEK_END, a move of -30 gives 70, while -101 gives -1 and is
    // refused. Positions past the end are accepted.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    position = static_cast<uint64_t>(target);
    return S_OK;
}

} // namespace Com

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL, LPSTREAM* stream)
{
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    if (memory != nullptr) {
        return E_INVALIDARG;
    }
    // One handler covers both allocations, the block and the stream; if the second fails, the
    // shared pointer frees the block.
    try {
        *stream = new MemoryStream(std::make_shared<Block>(), 0);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
