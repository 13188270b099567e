// The server process from its first step to its last: the start-up, the two registration modes,
// the single-instance lock, the run of the module and the ordered shutdown. Answers the exit
// code: 0, or -1 when another instance holds the single-instance lock.
#pragma once

int serverMain(int argc, char** argv);
