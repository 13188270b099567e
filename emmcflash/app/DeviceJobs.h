// The batch device jobs: the device write copies an image file onto a removable disk, the device
// list writes one comma-separated line for each disk of the device table. Each answers the exit
// status: 0 when the job completed, 1 when it failed or a signal cancelled it.
#pragma once

#include "AppCmdLine.h"

class BatchSignals;
class COutputConsole;

// The W text names the disk by its drive text or, failing that, its device path, compared
// exactly. The disk must exist, be removable, writable and not in use, and hold the whole image;
// "-w : operation completed" comes only after the copy and its flush succeeded. Lines go to the
// console (standard error).
int RunDeviceWrite(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals);

// The list is written whole, beside the target, and moved over it (a device or pipe other than
// a block device is written directly); a block device is refused. The console (standard error)
// gets a line only on failure.
int RunDeviceList(const CAppCmdLine& line, COutputConsole& console);
