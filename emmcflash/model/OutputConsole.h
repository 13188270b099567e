// The console lines of the batch jobs. The console of the starting program is the descriptor
// the process inherited: Attach(-11) takes standard output, Attach(-12) standard error. The
// object writes through its own duplicate of that descriptor, so closing it never closes 1 or
// 2; when the descriptor is not open, attaching fails and every line is dropped.
//
// Each line is formatted with the UTF-16 format (Xtl::format), written as UTF-8 in one piece
// and so flushed at once; a line of more than 510 UTF-16 units is dropped whole. The lines the
// program adds of its own (an error in words, a refusal, a warning: PrintfWhole) are written
// whatever their length, so a long path never takes away the reason a job ended. A percent
// sign inside an argument is written as it is.
//
// A console whose reader has gone (a write fails with EPIPE: the pipe's reader closed it; or
// EIO: the terminal hung up) is lost. Its lines then go to the other standard stream, duplicated
// when the console attached, as long as that one takes them, and the lost handler runs once, so
// a batch job can stop instead of going on unseen. The process ignores SIGPIPE
// (platform::ignoreBrokenPipes) so that such a write fails instead of ending it.
#pragma once

#include "Lang/String.h"
#include "Xtl/Format.h"
#include "win32/Unique.h"

#include <cstdint>
#include <functional>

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
        if (m_descriptor) {
            WriteLine(Xtl::format(format, args...));
        }
    }
    // The same, whatever the line's length: the program's own lines (words, refusals, warnings).
    template<class... Args>
    void PrintfWhole(const char16_t* format, const Args&... args)
    {
        WriteText(Xtl::format(format, args...));
    }
    // The text as it is, whatever its length (the program's own messages: usage and warnings).
    void WriteText(const Lang::String& text);

    // Runs once, on the thread that wrote, when the console is lost; a line it writes goes to
    // the other stream, before the line whose write failed.
    void SetLostHandler(std::function<void()> handler) { m_lostHandler = std::move(handler); }
    // True once a write found the attached stream gone.
    bool IsLost() const { return m_lost; }
    // Which stream the console attached: STD_OUTPUT_HANDLE, STD_ERROR_HANDLE, or 0.
    int32_t AttachedStream() const { return m_stream; }

protected:
    // Writes the bytes of one line or text on the attached stream.
    virtual void WriteBytes(const std::string& bytes);

private:
    void WriteLine(const Lang::String& text);

    bool m_attached = false;
    platform::UniqueFd m_descriptor;
    platform::UniqueFd m_fallback; // the other standard stream, taken once the console is lost
    int32_t m_stream = 0;
    bool m_lost = false;
    std::function<void()> m_lostHandler;
};
