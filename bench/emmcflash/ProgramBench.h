// The program-run benchmark's piece that the program's main calls.
#pragma once

#include <map>
#include <string>

// The state root under which the server the program runs connect to is served by this process
// (made on first use).
const std::string& ProgramServerRoot();
// Prints the program run's time against dd | md5sum of the plan's regions, when both ran.
void PrintProgramRatio(const std::map<std::string, double>& median);
// Prints the device write's time against dd onto the same stand-in disk and loop device.
void PrintDeviceWriteRatios(const std::map<std::string, double>& median);
// Makes the device write's images and targets, prints where they are (NAME=value lines) and
// serves the program runs until standard input ends; then takes them away.
int ServeDeviceTargets();
