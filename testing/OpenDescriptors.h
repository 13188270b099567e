// The descriptors this process holds open, by number: a test takes them before and after a call
// that must close what it opened (or was given), and compares.
#pragma once

#include <set>

namespace ZelkTest {

// The numbers in /proc/self/fd, without the one used to read the folder.
std::set<int> openDescriptors();

} // namespace ZelkTest
