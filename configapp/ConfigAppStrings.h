// ZelkConfigApp's string table (ids in Resource.h): in force from the first call on, for the
// rest of the process. The program declares it at start; the classes that load its texts
// declare it too, so that they work wherever they are used.
#pragma once

void declareConfigAppStrings();
