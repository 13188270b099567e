// The outputs the program creates (the image file, the device list, the redirected image write,
// the fuse lists) are regular files, an existing one or a new one: what an output path names is
// checked before anything is opened.
#pragma once

#include "Lang/String.h"

#include <vector>

// Why an output file may not be written: every output of the program is a regular file, an
// existing one or a new one, so an entry of another kind in its place is refused (nothing is
// ever written into a device, a FIFO, a socket or a folder, nor waited on), and so is one of the
// inputs (the X or T file). none when it may.
enum class OutputRefusal { none, blockDevice, characterDevice, fifo, socket, folder, otherKind, input };
OutputRefusal CheckOutputFile(const Lang::String& output, const std::vector<Lang::String>& inputs);
// What the refused entry is, for "<path> is ...": "a block device", "a character device",
// "a FIFO", "a socket", "a folder", "an entry of another kind"; empty for none and input.
const char16_t* OutputKindText(OutputRefusal refusal);
