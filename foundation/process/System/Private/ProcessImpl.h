// The work of System::Process: the command line and the handles of the started child.
#pragma once

#include "win32/Unique.h"
#include "win32/process/ProcessLaunch.h"

#include <string>

namespace App {
class Logger;
}

namespace System::Private {

class ProcessImpl {
public:
    explicit ProcessImpl(std::u16string commandLine) : m_commandLine(std::move(commandLine)) {}
    ProcessImpl(const ProcessImpl&) = delete;
    ProcessImpl& operator=(const ProcessImpl&) = delete;

    void append(const std::u16string& argument);
    const std::u16string& getCommandLine() const { return m_commandLine; }

    void execute();
    void execute(App::Logger& logger);
    DWORD wait();
    DWORD getResult();
    bool terminate();

private:
    // Keeps the handles of a child just started, closing those of an earlier one.
    void adopt(const PROCESS_INFORMATION& information);

    std::u16string m_commandLine;
    platform::UniqueHandle m_process;
    platform::UniqueHandle m_thread;
};

} // namespace System::Private
