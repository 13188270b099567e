#include "System/Private/ProcessImpl.h"

#include "App/Logger.h"
#include "Lang/Throw.h"
#include "Win32/Exception.h"
#include "Xtl/StringCast.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/FileApi.h"
#include "win32/sync/Handle.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Window.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace System::Private {
namespace {

// The most a piece of captured output holds.
constexpr DWORD pieceSize = 1023;
// The flags the captured output is written with.
constexpr uint32_t outputFlags = 119;

[[noreturn]] void throwLastError(const Lang::Location& location)
{
    throw Win32::Exception(GetLastError(), location);
}

// The number of bytes at the end of a piece that start a UTF-8 sequence the piece does not
// complete: they wait for the next piece.
size_t incompleteTail(std::string_view bytes)
{
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for its lead
        }
        const size_t length = byte >= 0xF0 && byte <= 0xF4  ? 4
                              : byte >= 0xE0 && byte < 0xF0 ? 3
                              : byte >= 0xC2 && byte < 0xE0 ? 2
                                                            : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Turns the bytes the child writes into pieces of text for the logger.
class OutputWriter {
public:
    explicit OutputWriter(App::Logger& logger) : m_logger(logger) {}

    // How many bytes the next read may take, so that a piece stays within pieceSize.
    DWORD room() const { return pieceSize - static_cast<DWORD>(m_held.size()); }

    // One read's bytes: the piece (with the bytes held from the last one) up to its first NUL,
    // less an incomplete sequence at its end, goes to the logger.
    void piece(const char* bytes, size_t count, bool last)
    {
        std::string piece = std::move(m_held);
        m_held.clear();
        piece.append(bytes, count);
        if (const size_t nul = piece.find('\0'); nul != std::string::npos) {
            piece.resize(nul);
        } else if (!last) {
            const size_t tail = incompleteTail(piece);
            m_held.assign(piece, piece.size() - tail, tail);
            piece.resize(piece.size() - tail);
        }
        if (!piece.empty()) {
            const App::Logger::Level info = App::Logger::Info;
            m_logger.write(Xtl::string_cast<Lang::String>(platform::fromUtf8(piece)), info, outputFlags);
        }
    }

    // The end of the output: bytes still held go out as they are.
    void finish()
    {
        if (!m_held.empty()) {
            piece(nullptr, 0, true);
        }
    }

private:
    App::Logger& m_logger;
    std::string m_held;
};

// Reads one piece: its size, or 0 at the end of the output.
DWORD readPiece(HANDLE pipe, char* buffer, DWORD count)
{
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, count, &got, nullptr)) {
        if (GetLastError() == ERROR_BROKEN_PIPE) {
            return 0;
        }
        throwLastError(LANG_LOCATION);
    }
    return got;
}

} // namespace

void ProcessImpl::adopt(const PROCESS_INFORMATION& information)
{
    m_process.reset(information.hProcess);
    m_thread.reset(information.hThread);
}

void ProcessImpl::append(const std::u16string& argument)
{
    m_commandLine += u' ';
    m_commandLine += argument;
}

void ProcessImpl::execute()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::u16string line = m_commandLine;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &information)) {
        throwLastError(LANG_LOCATION);
    }
    adopt(information);
}

void ProcessImpl::execute(App::Logger& logger)
{
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, nullptr, 0)) {
        throwLastError(LANG_LOCATION);
    }
    platform::UniqueHandle readEnd(readHandle);
    platform::UniqueHandle writeEnd(writeHandle);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    std::u16string line = m_commandLine;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                        &information)) {
        throwLastError(LANG_LOCATION);
    }
    adopt(information);
    // Only the child may hold the write end now, so the output ends when the child (and
    // whatever it passed the pipe to) is done with it.
    writeEnd.reset();

    const HANDLE pipe = readEnd.get();
    const HANDLE process = m_process.get();
    OutputWriter writer(logger);
    char buffer[pieceSize + 1];

    // Read while the child runs, until the end of the output.
    bool ended = false;
    for (;;) {
        const DWORD woken = platform::waitForInput({&process, 1}, INFINITE, {&pipe, 1});
        if (woken == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            throwLastError(LANG_LOCATION);
        }
        const DWORD got = readPiece(pipe, buffer, writer.room());
        if (got == 0) {
            break;
        }
        writer.piece(buffer, got, false);
    }
    if (ended) {
        // The child has ended: everything it wrote is in the pipe now. Take that much and no
        // more, since a program it left running may hold the pipe open.
        DWORD waiting = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
            waiting = 0;
        }
        while (waiting > 0) {
            const DWORD got = readPiece(pipe, buffer, std::min<DWORD>(writer.room(), waiting));
            if (got == 0) {
                break;
            }
            waiting -= got;
            writer.piece(buffer, got, false);
        }
    } else if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) {
        throwLastError(LANG_LOCATION);
    }
    writer.finish();
}

DWORD ProcessImpl::wait()
{
    const DWORD result = WaitForSingleObject(m_process.get(), INFINITE);
    if (result == WAIT_FAILED) {
        throwLastError(LANG_LOCATION);
    }
    return result;
}

DWORD ProcessImpl::getResult()
{
    DWORD code = 0;
    if (!GetExitCodeProcess(m_process.get(), &code)) {
        throwLastError(LANG_LOCATION);
    }
    return code;
}

bool ProcessImpl::terminate()
{
    return m_process.get() && TerminateProcess(m_process.get(), 0);
}

} // namespace System::Private
