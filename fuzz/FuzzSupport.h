// What every fuzz target shares: a check that ends the run with a message (libFuzzer keeps
// the input that made it), the input's bytes as narrow and UTF-16 text, a quiet standard
// error stream, and temporary files in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <type_traits>

namespace Fuzz {

// A broken promise: the message, then abort, so that the input is kept as a finding.
inline void check(bool condition, const char* what, const std::string& detail = {})
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
        std::abort();
    }
}

// The same with a detail made only when the check fails, for details that show a whole input
// and would otherwise be built on every run.
template<class Detail>
    requires std::is_invocable_r_v<std::string, Detail>
inline void check(bool condition, const char* what, Detail&& detail)
{
    if (!condition) {
        check(false, what, std::string(detail()));
    }
}

// The library's trace lines and refused-operand lines go to std::cerr: one per thrown
// exception, which is most inputs. They are formatted and dropped, so that the run's output
// stays readable; libFuzzer's and the sanitizers' reports do not use std::cerr.
inline void quietStandardError()
{
    struct Discard : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    // Never destroyed: std::cerr is flushed at exit, after the function's statics are gone.
    static Discard* const discard = new Discard;
    std::cerr.rdbuf(discard);
}

// Targets that write their input to a file on every run keep their temporary folder in memory
// when the machine offers a memory file system and no other folder was asked for.
inline void useMemoryForTemporaryFiles()
{
    const char* asked = std::getenv("TMPDIR");
    if ((!asked || !*asked) && std::filesystem::is_directory("/dev/shm")) {
        ::setenv("TMPDIR", "/dev/shm", 1);
    }
}

inline std::string bytes(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The bytes read as UTF-16 code units, little-endian (an odd last byte is left out).
inline std::u16string units(const uint8_t* data, size_t size)
{
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return text;
}

// The text up to its first NUL, as callers that hold C strings see it.
template<class String>
String untilNul(const String& text)
{
    const size_t nul = text.find(typename String::value_type(0));
    return nul == String::npos ? text : text.substr(0, nul);
}

} // namespace Fuzz
