// One MD5 digest (RFC 1321) in the making: data is fed in pieces, then the 16 bytes are taken.
// The section writers make one per transfer; the copy engine only feeds it.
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
    evp_md_ctx_st* m_context;
};
