/*
 * Runs programs inside a test's state root and observes them from outside, through exit codes,
 * trace files, logs and the registry. Apart from runCapturing, each launch goes through
 * startProgram, which yields a process handle; finishProgram later takes that handle, and nothing
 * here uses it afterwards. Waiting for trace lines combines a folder watch with a process
 * descriptor, so a wait ends at the line, at the process's end or at the limit. The last helpers
 * serve two sides: a child role reports lines with say, and the test collects them with readLine.
 */
#include "ServerProcess.h"

#include "component/EventComponent.h"

#include "testing/Child.h"
#include "testing/ScopedEnv.h"

#include "com/Activation.h"
#include "com/rpc/RunFolder.h"

#include "win32/Errors.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ServerTest {

const std::string serverProgram = ZELK_SERVER_PROGRAM;

namespace {

// Starts the program in the root: its process handle (null, the failure reported, when it cannot
// start).
HANDLE startProgram(const ZelkTest::StateRoot& root, const std::string& program,
                    const std::vector<std::string>& arguments, const std::string& traceFile,
                    const std::string& workingFolder, DWORD* processId, const std::string& errorFile = {})
{
    // Set in this process only until the function returns, which covers the spawn below, so the
    // child starts with them.
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    // Optional so that the setting outlives the if block and is still in force at the spawn;
    // without a trace file the variable stays as the test has it.
    std::optional<ZelkTest::ScopedEnv> trace;
    if (!traceFile.empty()) {
        trace.emplace("ZELK_DEBUG_OUTPUT", traceFile);
    }
    platform::SpawnRequest request;
    request.program = program;
    request.arguments.push_back(program);
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.workingFolder = workingFolder;
    // -1 leaves the child on the test's error stream. A named file is emptied at each start, so it
    // holds the output of one run.
    const int error =
        errorFile.empty() ? -1 : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    request.standardDescriptors[2] = error;
    HANDLE process = platform::spawnProcess(request, processId);
    if (error >= 0) {
        ::close(error);
    }
    if (process == nullptr) {
        ADD_FAILURE() << "cannot start " << program;
    }
    return process;
}

using ZelkTest::finishProgram;

} // namespace

DWORD runProgram(const ZelkTest::StateRoot& root, const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& traceFile)
{
    DWORD processId = 0;
    HANDLE process = startProgram(root, program, arguments, traceFile, {}, &processId);
    // A program that could not start gives ~0u as well, so a comparison with an expected exit code
    // fails in both cases.
    return process != nullptr ? finishProgram(process, program) : ~0u;
}

ProgramOutput runCapturing(const ZelkTest::StateRoot& root, const std::string& program,
                           const std::vector<std::string>& arguments)
{
    return ZelkTest::runCapturing(root.path(), program, arguments);
}

DWORD runServer(const ZelkTest::StateRoot& root, const std::vector<std::string>& arguments,
                const std::string& traceFile)
{
    return runProgram(root, serverProgram, arguments, traceFile);
}

// Returns without waiting for the server to be ready; waitForTrace does that. After a failed start
// m_process is null, which the other methods check.
RunningServer::RunningServer(const ZelkTest::StateRoot& root, const std::vector<std::string>& arguments,
                             const std::string& traceFile, const std::string& workingFolder,
                             const std::string& errorFile)
    : m_traceFile(traceFile),
      m_process(startProgram(root, serverProgram, arguments, traceFile, workingFolder, &m_processId, errorFile))
{}

RunningServer::~RunningServer()
{
    if (m_process != nullptr) {
        TerminateProcess(m_process, 9);
        finishProgram(m_process, serverProgram);
    }
}

bool RunningServer::waitForTrace(const std::string& message, int limitMs)
{
    // Counts from the beginning of the file, so a line written before this call satisfies it too.
    return m_process != nullptr &&
           waitForTraceLines(m_traceFile, message, 1, static_cast<int32_t>(m_processId), limitMs);
}

bool waitForTraceLines(const std::string& traceFile, const std::string& message, size_t count, int32_t processId,
                       int limitMs)
{
    // The folder is watched, not the file, because the trace may not exist yet. The path needs a
    // slash: "/tmp/a/trace.txt" gives "/tmp/a".
    const std::string folder = traceFile.substr(0, traceFile.find_last_of('/'));
    // Non-blocking, so that the draining loop below stops when the queue is empty.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // A process descriptor becomes readable when the process ends and, unlike waitpid, works for a
    // process that is not a child.
    const int pid = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY) < 0 || pid < 0) {
        ADD_FAILURE() << "cannot watch " << folder << " and the server " << processId;
    }
    // Reads the whole file again on each look and counts lines whose message equals the text
    // exactly; more than `count` also suffices.
    const auto seen = [&] {
        const std::vector<std::string> lines = traceMessages(readFile(traceFile));
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), message)) >= count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool found = false;
    for (;;) {
        // Looked for after the watch was set, so that no line written meanwhile goes unseen.
        found = seen();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Tested after the look, so even a limit of 0 or a failed descriptor gets one look at the
        // file.
        if (found || left.count() <= 0 || watch < 0 || pid < 0) {
            break;
        }
        pollfd events[2] = {{watch, POLLIN, 0}, {pid, POLLIN, 0}};
        if (::poll(events, 2, static_cast<int>(left.count())) <= 0 || (events[1].revents & POLLIN) != 0) {
            // The server may have written the line just before it ended, after the previous look.
            found = seen();
            break; // the limit, or the server ended
        }
        char buffer[4096];
        // The events' content does not matter, since the file is read again; left in the queue,
        // they would make each poll return at once.
        while (::read(watch, buffer, sizeof buffer) > 0) {
        }
    }
    for (const int descriptor : {watch, pid}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    return found;
}

DWORD RunningServer::stop()
{
    if (m_process == nullptr) {
        return ~0u;
    }
    ::kill(static_cast<pid_t>(m_processId), SIGTERM);
    const DWORD exitCode = finishProgram(m_process, serverProgram);
    // Keeps the destructor from ending the server again, and makes a second stop() answer ~0u.
    m_process = nullptr;
    return exitCode;
}

namespace {

// A failed ASSERT returns from this function only; the caller carries on.
void setDefault(const std::u16string& path, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << platform::toUtf8(path);
    // A null name means the key's default value. The size is in bytes with the closing NUL: 3
    // characters give (3 + 1) * 2 = 8.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace

void registerServer(const ZelkTest::StateRoot& root, const std::string& serverRoleArgument)
{
    ASSERT_EQ(runServer(root, {"-RegServer"}), 0u);
    if (!serverRoleArgument.empty()) {
        // Must follow the -RegServer run, which writes the program's own path into this value.
        setDefault(u"CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32",
                   platform::fromUtf8(ZelkTest::roleCommandLine("zelk-server", serverRoleArgument)));
    }
    const std::u16string clsid = u"{5B0C7E2A-3D41-4F8B-9A61-2C7E5D0F4A19}";
    // Together these two form the lookup chain: the ProgID leads to the class id, whose key names
    // the library to load in process.
    setDefault(u"CLSID\\" + clsid + u"\\InprocServer32", platform::fromUtf8(ZELK_SERVER_TEST_COMPONENT));
    setDefault(std::u16string(ZelkTestEventComponentProgId) + u"\\CLSID", clsid);
}

std::string readFile(const std::string& path)
{
    // A missing file reads as empty, which waitForTraceLines relies on while the trace does not
    // exist yet.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string storedSwitch(const char16_t* name)
{
    HKEY key = nullptr;
    // A missing key and a missing value both answer "absent", while a stored zero answers "0".
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevanta\\ZELK\\Settings", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "absent";
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status != ERROR_SUCCESS ? "absent" : std::to_string(value);
}

std::string startedServerOutput(const ZelkTest::StateRoot& root)
{
    return readFile(root.path() + "/log/ZelkServer.log");
}

std::string programOf(int32_t processId)
{
    std::error_code error;
    // The overload with an error code does not throw, so an ended process gives an empty string.
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/" + std::to_string(processId) + "/exe", error);
    return error ? std::string() : program.string();
}

// The trace's messages, without their time prefixes and line ends.
std::vector<std::string> traceMessages(const std::string& text)
{
    std::vector<std::string> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first " : ", so a later one stays in the message; lines without it are
        // dropped. "10:00 : TOVIK Server: running" gives "TOVIK Server: running".
        const size_t at = line.find(" : ");
        if (at != std::string::npos) {
            std::string message = line.substr(at + 3);
            if (!message.empty() && message.back() == '\r') {
                message.pop_back();
            }
            messages.push_back(message);
        }
    }
    return messages;
}

bool waitForProcessEnd(int32_t processId, int limitMs)
{
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
    if (descriptor < 0) {
        return errno == ESRCH; // already gone
    }
    pollfd p{descriptor, POLLIN, 0};
    const bool ended = ::poll(&p, 1, limitMs) == 1;
    ::close(descriptor);
    return ended;
}

std::string hex(HRESULT hr)
{
    char text[16];
    // Eight digits with leading zeros, so S_OK gives "00000000".
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

std::string narrow(BSTR text)
{
    // Takes the length from the BSTR, so embedded NULs are kept; an empty string stays distinct
    // from null.
    return text == nullptr ? "<null>" : platform::toUtf8(std::u16string_view(text, SysStringLen(text)));
}

void say(const std::string& line)
{
    for (char c : line + "\n") {
        ZelkTest::toParent(c);
    }
}

std::string readLine(ZelkTest::Child& child)
{
    std::string line;
    for (;;) {
        // The 30 s apply to each character, not to the line. A 0 ends the line early, and what had
        // arrived is returned.
        const char c = child.receive(30000);
        if (c == 0 || c == '\n') {
            return line;
        }
        line += c;
    }
}

Com::Ref<ITovikServer> activateServer()
{
    Com::Ref<ITovikServer> server;
    const HRESULT hr = CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server));
    if (FAILED(hr)) {
        say("activation " + hex(hr));
        return nullptr;
    }
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    // Process 0 means that the run folder has no entry for the class. The test has to read this
    // line before any later report.
    say("server " + std::to_string(entries.empty() ? 0 : entries.front().process));
    return server;
}

std::vector<SHORT> registeredIds(ITovikResources* registry, enComponentCat category)
{
    Com::Ref<IEnumTovikHandles> handles;
    SHORT count = 0;
    std::vector<SHORT> ids;
    if (FAILED(registry->GetHandles(category, &handles, &count)) || !handles || count <= 0) {
        return ids;
    }
    ids.resize(static_cast<size_t>(count));
    ULONG fetched = 0;
    handles->Next(static_cast<ULONG>(count), ids.data(), &fetched);
    // Cut to what Next delivered, which may be fewer than `count`; `fetched` starts at 0, so a
    // call that delivers nothing leaves the list empty.
    ids.resize(fetched);
    return ids;
}

} // namespace ServerTest
