// The definition-file benchmark's pieces that the program's main calls.
#pragma once

#include <map>
#include <string>

// The process role: parses, checks and builds the file; 0 when all went well.
int ParseDefinitionRole(const char* path);
// Prints our time against xmllint's, when both ran.
void PrintDefinitionRatio(const std::map<std::string, double>& median);
