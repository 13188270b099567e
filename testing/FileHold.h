// A second process that holds a file as the platform's opens hold one, for the tests of sharing
// between processes. A test file registers the role under a name of its choice:
//
//   const ZelkTest::ChildRole holder("file-hold", ZelkTest::holdFileRole);
//   ZelkTest::Child child("file-hold", ZelkTest::holdFileArgument(GENERIC_READ, 0, path));
//   ASSERT_EQ(child.receive(), 'O');
#pragma once

#include "win32/Types.h"

#include <string>

namespace ZelkTest {

// The argument of the role: the access and share mode of the open and the file's Linux path.
std::string holdFileArgument(DWORD access, DWORD share, const std::string& path);

// Opens the file (CreateFileW, OPEN_EXISTING), tells the parent 'O' when it holds it or 'F'
// when the open failed, and keeps it until the parent sends a byte; answers 0.
int holdFileRole(const std::string& argument);

} // namespace ZelkTest
