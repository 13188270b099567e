/*
 * Runs a program to its end with its output and error streams going into temporary files, which
 * are read back afterwards. A file does not block its writer as a full pipe does, so waiting on
 * the process alone is enough and nothing is read meanwhile. runCapturing passes the process
 * handle to finishProgram, which closes it.
 */
#include "testing/ProgramCapture.h"

#include "testing/ScopedEnv.h"

#include "win32/ProcessLaunch.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ZelkTest {

DWORD finishProgram(HANDLE process, const std::string& program)
{
    DWORD exitCode = ~0u;
    if (WaitForSingleObject(process, 30000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &exitCode);
    } else {
        TerminateProcess(process, 1);
        // The kill may return before the process is gone, so this waits again; exitCode stays ~0u,
        // not the 1 given above.
        WaitForSingleObject(process, 30000);
        ADD_FAILURE() << program << " did not end";
    }
    CloseHandle(process);
    return exitCode;
}

ProgramOutput runCapturing(const std::string& root, const std::string& program,
                           const std::vector<std::string>& arguments)
{
    ScopedEnv zelkRoot("ZELK_ROOT", root);
    std::FILE* streams[2] = {std::tmpfile(), std::tmpfile()};
    ProgramOutput result;
    if (streams[0] && streams[1]) {
        platform::SpawnRequest request;
        request.program = program;
        request.arguments.push_back(program);
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.standardDescriptors[1] = ::fileno(streams[0]);
        request.standardDescriptors[2] = ::fileno(streams[1]);
        HANDLE process = platform::spawnProcess(request, nullptr);
        if (process == nullptr) {
            ADD_FAILURE() << "cannot start " << program;
        } else {
            result.exitCode = finishProgram(process, program);
        }
    }
    std::string* texts[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
        if (streams[i]) {
            // The file offset is shared with the child's descriptor and stands after what it
            // wrote; without this the read would start there.
            std::rewind(streams[i]);
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, streams[i])) > 0;) {
                texts[i]->append(buffer, n);
            }
            std::fclose(streams[i]);
        }
    }
    return result;
}

} // namespace ZelkTest
