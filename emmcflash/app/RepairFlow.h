// What the repair flow of the main dialog (RepairFlow.cpp, members of SampleUSBStorageDlg)
// shares with its callers: the machine-wide mutex that keeps apart the spans in which several
// copies of the program each decide which disk is new, and the search for the flow's files.
#pragma once

#include "Lang/String.h"

#include <vector>

// The named mutex of the disk enumeration.
inline constexpr const char16_t* enumerationMutexName = u"BRVT_EMMC_ENUM_MUTEX";

// Finds each file name (its name and extension only) in the search folders, in order: the
// first folder that holds a file (no directory) of exactly that name, or, without one, exactly
// one file whose name differs from it only in case. Found paths are appended to found (emptied
// first) in the order of the names; false with the name that no folder holds. A folder with two
// or more files of the name in other cases ends the search: false with the name, and their
// paths in ambiguous (when given).
bool FindFilesOnSearchPaths(const std::vector<Lang::String>& names, const std::vector<Lang::String>& folders,
                            Lang::String& missing, std::vector<Lang::String>& found,
                            std::vector<Lang::String>* ambiguous = nullptr);
