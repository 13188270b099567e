// The error stream of a program that activation started goes to its log in the state root. The
// activating process hands it its own error stream as well (descriptor 3, named by the variable
// below), which takes the lines the log refuses (a full file system, a quota) while the program
// starts: the client that waits for it learns why a start failed even when the log cannot hold it.
#pragma once

namespace Com::Rpc {

// The variable that names the descriptor of the activating process's error stream.
inline constexpr char activatorErrorsVariable[] = "ZELK_ACTIVATOR_ERRORS";
inline constexpr int activatorErrorsDescriptor = 3;

// In a program started by activation, before its first line: takes the descriptor (the variable
// goes, so that the programs it starts never see it) and makes `stderr` a stream that writes each
// line its own error stream refuses there too. Nothing without the variable.
void takeActivatorErrors();
// The start is over: later lines go to the program's own error stream alone.
void releaseActivatorErrors();
// A program that serves classes without taking the descriptor: closed, so that it does not keep
// the activating process's error stream open. Nothing once taken.
void dropUntakenActivatorErrors();

} // namespace Com::Rpc
