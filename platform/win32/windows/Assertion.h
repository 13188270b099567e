// The assertion dialog: in place of an Abort/Retry/Ignore message box with the error icon.
//
// There is no desktop to show it on: the caption and text go to the standard error stream
// and the answer is the one scripted with setAssertionAnswer (Ignore unless set).
#pragma once

#include <string_view>

namespace platform {

enum class AssertionAnswer { Abort, Retry, Ignore };

// Shows the text and answers the scripted choice.
AssertionAnswer assertionDialog(std::string_view caption, std::string_view text);

// Sets the answer of every following dialog; returns the previous one.
AssertionAnswer setAssertionAnswer(AssertionAnswer answer);

// True when a debugger (a tracer) is attached to this process.
bool debuggerAttached();

// Stops in the debugger when one is attached; does nothing otherwise.
void debugBreak();

} // namespace platform
