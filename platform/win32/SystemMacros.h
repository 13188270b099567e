// The system headers' macros that would stand where the Windows layer declares a name of its
// own, undone in one list. A header that declares one of these names includes this one first:
// the system headers are read here, so their include guards keep them from defining the names
// again in any later source of the same translation unit (a unity batch included).
#pragma once

#include <fcntl.h>
#include <sys/file.h>

// <fcntl.h>'s modes of a mandatory flock(), which Linux no longer honours; in the Windows layer
// LOCK_WRITE is a lock type of a stream's region (com/Stream.h). flock()'s own LOCK_SH, LOCK_EX,
// LOCK_NB and LOCK_UN stay.
#undef LOCK_MAND
#undef LOCK_READ
#undef LOCK_WRITE
#undef LOCK_RW
