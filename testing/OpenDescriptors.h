// The descriptors this process holds open, by number: a test takes them before and after a call
// that must close what it opened (or was given), and compares. And a scope in which the process
// can open no descriptor, for the failure paths of calls that make one.
#pragma once

#include "win32/Unique.h"

#include <sys/resource.h>

#include <set>
#include <vector>

namespace ZelkTest {

// The numbers in /proc/self/fd, without the one used to read the folder.
std::set<int> openDescriptors();

// While it lives, every free descriptor number below a lowered limit is taken, so that the next
// open, eventfd or socket fails with EMFILE. Only for a test that runs alone in its process (as
// each test does under ctest): another thread that opens meanwhile fails too, and so does the
// undefined-behaviour sanitizer's check of a virtual call (it needs a pipe), which then reports
// an error that is none; see vptrChecksBuilt.
// Whether this build checks virtual calls (-fsanitize=vptr, part of "undefined"): a test that
// throws or calls virtually inside NoDescriptorsLeft skips that part in such a build.
bool vptrChecksBuilt();

class NoDescriptorsLeft {
public:
    NoDescriptorsLeft();
    ~NoDescriptorsLeft();
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

private:
    rlimit before{};
    std::vector<platform::UniqueFd> taken;
};

} // namespace ZelkTest
