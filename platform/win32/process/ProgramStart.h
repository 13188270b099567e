// The frame of every program's main: the start-up check of the state root, and the last word on
// an exception that nothing else caught.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The start-up check of the state root (win32/process/Root's prepareStateRoot), run before the program
// starts a thread. True when the root is usable; else the problem is written on standard error as
// one line "<program>: <problem and what to do>" and the program ends with 1.
bool startInStateRoot(const char* program);

// Runs a program's body and answers its exit status. An exception that leaves the body is
// written on standard error as one line "<program>: <its text>" and answers 1, so that no
// program ends by an abort with a text the user cannot act on.
int guardedMain(const char* program, const std::function<int()>& body);

// Whether an argument asks a program that takes Windows-style switches for its usage: "h", "?" or
// "help" after '-' or '/', or "--help", in any case.
bool isHelpSwitch(std::string_view argument);

} // namespace platform
