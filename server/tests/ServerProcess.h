// The server as a process, for the tests: the program ZelkServer run to its end, and the state a
// test root needs so that activation starts a server (the registration, optionally with the
// server played by a role of the test program, and the test component library).
#pragma once

#include "testing/Program.h"
#include "testing/TempFolder.h"

#include "com/Bstr.h"
#include "com/Ref.h"
#include "contract/TovikServerLib.h"
#include "win32/Types.h"
#include "win32/sync/Handle.h"

#include <chrono>
#include <string>
#include <vector>

namespace ZelkTest {
class Child;
}

namespace ServerTest {

extern const std::string serverProgram;

// The grace of a server that a test registers in the mode "grace" (registerServer).
inline constexpr std::chrono::milliseconds testGrace{300};

// Runs a program with the arguments in the state root `root`, its trace going to `traceFile`;
// answers its exit code (~0u when it did not end within the limit).
DWORD runProgram(const ZelkTest::StateRoot& root, const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& traceFile = {});

// What a program run to its end wrote (testing/Program.h).
using ProgramOutput = ZelkTest::ProgramOutput;
ProgramOutput runCapturing(const ZelkTest::StateRoot& root, const std::string& program,
                           const std::vector<std::string>& arguments);

// Runs ZelkServer with the arguments in the state root `root`, its trace going to `traceFile`;
// answers its exit code (~0u when it did not end within the limit).
DWORD runServer(const ZelkTest::StateRoot& root, const std::vector<std::string>& arguments,
                const std::string& traceFile = {});

// ZelkServer started in the state root `root` with the arguments, its trace going to `traceFile`,
// in which the test sees it start; in the given working folder (else the test's); its error
// stream into `errorFile` when one is named (else the test's).
class RunningServer {
public:
    RunningServer(const ZelkTest::StateRoot& root, const std::vector<std::string>& arguments,
                  const std::string& traceFile, const std::string& workingFolder = {},
                  const std::string& errorFile = {});
    // Ends a server still running (SIGKILL) and waits for it.
    ~RunningServer();
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;

    // Waits (up to `limitMs`) until the trace holds the line `message`; false when the limit
    // passed or the server ended first.
    bool waitForTrace(const std::string& message, int limitMs = 30000);
    DWORD processId() const { return m_processId; }
    // Sends SIGTERM and waits for the end: the exit code (~0u when it did not end in time).
    DWORD stop();

private:
    std::string m_traceFile;
    DWORD m_processId = 0; // before m_process, whose start sets it
    HANDLE m_process = nullptr;
};

// Registers ZelkServer in the root and the test component library (its class and ProgID). With a
// role, TovikServer's LocalServer32 is this test program playing the role "zelk-server" with
// that argument instead of the program.
void registerServer(const ZelkTest::StateRoot& root, const std::string& serverRoleArgument = {});

// A file's bytes (empty when it cannot be read).
std::string readFile(const std::string& path);
// A switch as the settings keep it in the registry (HKLM "SOFTWARE\Brevanta\ZELK\Settings"):
// "absent", or its value.
std::string storedSwitch(const char16_t* name);
// What the server program that activation started in the root wrote on its standard streams
// (they go to its log there); a sanitizer build's reports of that process land in it.
std::string startedServerOutput(const ZelkTest::StateRoot& root);
// The program a running process executes ("" once it has ended).
std::string programOf(int32_t processId);
// The trace's messages, without their time prefixes and line ends.
std::vector<std::string> traceMessages(const std::string& text);

// Waits (up to `limitMs`) until the trace file holds the line `message` `count` times; false when
// the limit passed or the server `processId` ended first.
bool waitForTraceLines(const std::string& traceFile, const std::string& message, size_t count, int32_t processId,
                       int limitMs = 30000);

// Waits (up to `limitMs`) for the end of a process that is not this one's child; false on
// time-out.
bool waitForProcessEnd(int32_t processId, int limitMs = 30000);

// For the clients' reports: an HRESULT as eight hex digits, a BSTR in UTF-8 ("<null>" for null),
// and, in a child role, a line to the test.
std::string hex(HRESULT hr);
std::string narrow(BSTR text);
void say(const std::string& line);
// On the test's side: the next line a child said; empty after 30 s or at its end.
std::string readLine(ZelkTest::Child& child);

// In a client role: activates the server and says "server <its process id>", or says
// "activation <result>" and answers null.
Com::Ref<ITovikServer> activateServer();

// The object ids the registry lists for a category (GetHandles), in its order; none when it
// cannot list them.
std::vector<SHORT> registeredIds(ITovikResources* registry, enComponentCat category);

} // namespace ServerTest
