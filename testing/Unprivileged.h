// Running part of a test without the superuser's rights, for the tests that show what a
// folder or file that may not be written does: the superuser writes anywhere.
#pragma once

#include <functional>

namespace ZelkTest {

// Runs body and answers what it answered. When the process runs as root, body runs in a forked
// child that gave up root (user and group 65534) and its answer comes back as the exit code; a
// child that cannot give up root, or ends otherwise, fails the test and answers false.
bool runUnprivileged(const std::function<bool()>& body);

} // namespace ZelkTest
