// Stream open modes with the values the library's streams show (Windows numbering),
// and their mapping to the standard library's own bits at the stream boundary.
#pragma once

#include <cstdint>
#include <ios>

namespace Xtl {

using OpenMode = uint32_t;

namespace Ios {
constexpr OpenMode in = 0x01;
constexpr OpenMode out = 0x02;
constexpr OpenMode ate = 0x04;
constexpr OpenMode app = 0x08;
constexpr OpenMode trunc = 0x10;
constexpr OpenMode binary = 0x20;

constexpr std::ios_base::openmode toStd(OpenMode mode)
{
    std::ios_base::openmode result{};
    if (mode & in) {
        result |= std::ios_base::in;
    }
    if (mode & out) {
        result |= std::ios_base::out;
    }
    if (mode & ate) {
        result |= std::ios_base::ate;
    }
    if (mode & app) {
        result |= std::ios_base::app;
    }
    if (mode & trunc) {
        result |= std::ios_base::trunc;
    }
    if (mode & binary) {
        result |= std::ios_base::binary;
    }
    return result;
}

constexpr OpenMode fromStd(std::ios_base::openmode mode)
{
    OpenMode result = 0;
    if (mode & std::ios_base::in) {
        result |= in;
    }
    if (mode & std::ios_base::out) {
        result |= out;
    }
    if (mode & std::ios_base::ate) {
        result |= ate;
    }
    if (mode & std::ios_base::app) {
        result |= app;
    }
    if (mode & std::ios_base::trunc) {
        result |= trunc;
    }
    if (mode & std::ios_base::binary) {
        result |= binary;
    }
    return result;
}
} // namespace Ios

} // namespace Xtl
