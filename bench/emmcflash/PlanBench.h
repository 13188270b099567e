// The whole-plan benchmark's piece that the program's main calls.
#pragma once

#include <map>
#include <string>

// Prints the plan's time against dd | md5sum of the same regions, when both ran.
void PrintPlanRatio(const std::map<std::string, double>& median);
