/*
 * Wraps an OpenSSL digest context that is created on first use, fed in pieces and reset after each
 * result, with failures thrown as exceptions.
 */
#include "Md5Context.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

Md5Context::Md5Context() : m_context(nullptr) {}

Md5Context::~Md5Context()
{
    EVP_MD_CTX_free(m_context);
}

evp_md_ctx_st* Md5Context::Started()
{
    if (m_context) {
        return m_context;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) {
        throw std::bad_alloc();
    }
    if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::runtime_error("MD5 is not available");
    }
    // Stored only once initialised, so after a failed setup the next call tries again.
    m_context = context;
    return m_context;
}

void Md5Context::Update(const void* data, size_t size)
{
    if (size > 0 && EVP_DigestUpdate(Started(), data, size) != 1) {
        throw std::runtime_error("MD5 update failed");
    }
}

Md5Context::Digest Md5Context::Final()
{
    Digest digest{};
    unsigned int size = 0;
    // Without earlier data this yields the MD5 of empty input.
    evp_md_ctx_st* const context = Started();
    if (EVP_DigestFinal_ex(context, digest.data(), &size) != 1 || size != digest.size() ||
        EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 final failed");
    }
    return digest;
}
