// The definition-file benchmark's pieces that the program's main calls.
#pragma once

#include <map>
#include <string>

// The process role: parses, checks and builds the file; 0 when all went well and the plan holds
// that many operations. printPeak: then prints "VmHWM <bytes>", the process's peak resident set.
int ParseDefinitionRole(const char* path, int operations, bool printPeak);
// Writes three definitions of 10 MB and prints the peak memory of the process role for each;
// 0 when every parse went well.
int DefinitionMemoryRole();
// Prints our time against xmllint's, when both ran.
void PrintDefinitionRatio(const std::map<std::string, double>& median);
