// ZelkConfigApp's version record (win32/modules/Version.h): file and product version 2.7.0.377, its
// product name and its legal notice, which the About box shows. The program declares it at
// start; it is in force from the first call on, for the rest of the process, as the record of
// the program's own file.
#pragma once

void declareConfigAppVersion();
