// The file an image is built into, by the batch build and by the dialog's write redirected into
// a file: what may not be built into it is found first, and the image takes the file's place
// only when it is whole.
#pragma once

#include "FileHandleAccess.h"

#include "Lang/String.h"

#include "win32/files/FileSystem.h"

#include <optional>
#include <vector>

class CPhysicalPartition;

// Every file of a plan, opened as the plan will open it (the search folders, the case rule),
// against the output: why the image may not be built, for a line ("input file <name>: <why>;
// searched in: ...", or "output file <output> is the input file <path>; name another output
// file": the output is one of them by device and inode, whatever its name), empty when it may.
Lang::String PlanFilesRefusal(const CPhysicalPartition& plan, const std::vector<Lang::String>& folders,
                              const Lang::String& output);
// The refusal of an output that is an input file.
Lang::String OutputIsInputText(const Lang::String& output, const Lang::String& input);

// The output of an image: the image goes into a temporary beside the file the output leads to
// (platform::FileReplacement, so a fresh image's zero regions stay holes) while the output's own
// name is held without sharing, so that another build into it and a device write from it are
// refused meanwhile, between processes too: the file there, or an empty one put there while
// there is none (marked as a placeholder: should the process be killed, the next replacement
// into the folder takes it away). Commit puts the whole image in place; an object that goes
// without it leaves an earlier file of that name as it was and nothing of its own (its empty
// file taken away again).
class CImageOutput {
public:
    explicit CImageOutput(Lang::String output) : m_output(std::move(output)) {}
    ~CImageOutput();
    CImageOutput(const CImageOutput&) = delete;
    CImageOutput& operator=(const CImageOutput&) = delete;

    // ERROR_SUCCESS when Data() is the temporary, opened for overlapped reading and writing;
    // else why not (ERROR_SHARING_VIOLATION while another program holds the output).
    DWORD Open();
    CFileHandleAccess& Data() { return m_data; }
    // Closes the temporary and puts it in the output's place: ERROR_SUCCESS or the error.
    DWORD Commit();
    // After a commit: the warning that the earlier file's permissions could not be kept; empty
    // when they were.
    Lang::String ModeWarning() const;
    // Whether there was no file of the output's name before.
    bool MadeNew() const { return m_placeholder; }

private:
    DWORD Claim(const Lang::String& target);

    Lang::String m_output;
    platform::FileReplacement m_replacement;
    CFileHandleAccess m_claim; // the output's name, held without sharing
    CFileHandleAccess m_data;  // the temporary
    bool m_placeholder = false;
    bool m_committed = false;
};
