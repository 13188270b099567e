// Read before every C++ source when the compiler is GCC 12 (CMakeLists.txt).
//
// GCC 12 at -O3 warns of overlapping memcpy calls inside libstdc++'s basic_string (operator+
// and insert of std::u16string), where no overlap can happen. A warning
// raised in inlined code is judged by the place of the code that raises it, so ignoring
// -Wrestrict around the first inclusion of <string> silences it in the standard library's
// string code only; our own code keeps the warning.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>
#pragma GCC diagnostic pop
