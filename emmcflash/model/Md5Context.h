// One MD5 digest (RFC 1321) in the making: data is fed in pieces, then the 16 bytes are taken.
// The section writers make one per transfer; the copy engine only feeds it. The digest is set up
// with the first piece (or the first Final), so a context that is never fed costs nothing: the
// batch device write makes one and computes no digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

class Md5Context {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5Context();
    ~Md5Context();
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;

    void Update(const void* data, size_t size);
    // The digest of everything fed since the start; the context then starts again, empty.
    Digest Final();

private:
    // The digest's state, set up on first use.
    evp_md_ctx_st* Started();

    evp_md_ctx_st* m_context;
};
