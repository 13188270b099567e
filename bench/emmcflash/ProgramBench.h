// The program-run benchmark's piece that the program's main calls.
#pragma once

#include <map>
#include <string>

// Prints the program run's time against dd | md5sum of the plan's regions, when both ran.
void PrintProgramRatio(const std::map<std::string, double>& median);
