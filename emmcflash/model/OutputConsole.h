// The console lines of the batch jobs. The console of the starting program is the descriptor
// the process inherited: Attach(-11) takes standard output, Attach(-12) standard error. The
// object writes through its own duplicate of that descriptor, so closing it never closes 1 or
// 2; when the descriptor is not open, attaching fails and every line is dropped.
//
// Each line is formatted with the UTF-16 format (Xtl::format), written as UTF-8 in one piece
// and so flushed at once; a line of more than 510 UTF-16 units is dropped whole. A percent
// sign inside an argument is written as it is.
#pragma once

#include "Lang/String.h"
#include "Xtl/Format.h"

#include <cstdint>

constexpr int32_t STD_OUTPUT_HANDLE = -11;
constexpr int32_t STD_ERROR_HANDLE = -12;

class COutputConsole {
public:
    static constexpr size_t maxLine = 510;

    COutputConsole() = default;
    virtual ~COutputConsole();
    COutputConsole(const COutputConsole&) = delete;
    COutputConsole& operator=(const COutputConsole&) = delete;

    // False when already attached, for any other id, or when the descriptor is not open.
    bool Attach(int32_t standardHandle);

    template<class... Args>
    void Printf(const char16_t* format, const Args&... args)
    {
        if (m_descriptor >= 0)
            Write(Xtl::format(format, args...));
    }

private:
    void Write(const Lang::String& text);

    bool m_attached = false;
    int m_descriptor = -1;
};
