// The files the batch jobs read and write are checked before anything is opened: an output (the
// image file, the device list, the redirected image write, the fuse lists) is a regular file,
// an existing one or a new one, and an input image of the device write a regular file too.
// Files are compared by what they are (device and inode), never by their names.
#pragma once

#include "Lang/String.h"

namespace platform {
class FileReplacement;
}

#include <vector>

// What a path names, links followed: nothing, a regular file, or an entry of another kind.
enum class EntryKind { missing, regular, blockDevice, characterDevice, fifo, socket, folder, otherKind };
EntryKind KindOf(const Lang::String& path);
// What an entry of another kind is, for "<path> is ...": "a block device", "a character device",
// "a FIFO", "a socket", "a folder", "an entry of another kind"; empty for missing and regular.
const char16_t* KindText(EntryKind kind);

// Why an output file may not be written: every output of the program is a regular file, an
// existing one or a new one, so an entry of another kind in its place is refused (nothing is
// ever written into a device, a FIFO, a socket or a folder, nor waited on), and so is one of the
// inputs (the X or T file; which, when given, receives its index). none when it may.
enum class OutputRefusal { none, blockDevice, characterDevice, fifo, socket, folder, otherKind, input };
OutputRefusal CheckOutputFile(const Lang::String& output, const std::vector<Lang::String>& inputs,
                              size_t* which = nullptr);
// What the refused entry is (KindText of its kind); empty for none and input.
const char16_t* OutputKindText(OutputRefusal refusal);

// After a committed replacement of output: the warning that its earlier file's permission bits
// could not be given to the new one ("the new <output> could not keep the permissions 0600 of
// the file it replaced: <words>"), as cp warns; empty when they were kept.
Lang::String ModeNotKeptText(const platform::FileReplacement& replacement, const Lang::String& output);
