// The whole-plan benchmark's piece that the program's main calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Prints the plan's time against dd | md5sum of the same regions, when both ran.
void PrintPlanRatio(const std::map<std::string, double>& median);

// The plan's files, made on first use: its folder (rawprogram.xml, patch.xml and the program
// files), the size of the device its regions fill, and a read of the program files, so that a
// measurement starts with them in the page cache.
const std::string& PlanFolder();
int64_t PlanDeviceSize();
void WarmPlan();
