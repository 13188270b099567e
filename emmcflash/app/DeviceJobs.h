// The batch device jobs: the device write copies an image file onto a removable disk, the device
// list writes one comma-separated line for each disk of the device table. Each answers the exit
// status: 0 when the job completed, 1 when it failed or a signal cancelled it.
#pragma once

#include "AppCmdLine.h"

class BatchSignals;
class COutputConsole;

// The W text names the disk by its device path (or by its drive text, the mount points the list
// shows, which only a disk in use has), compared exactly. An empty or blank W text is refused
// before any disk is listed. The disk must exist, be removable, writable and not in use (the
// refusal names its mount points and how to unmount them; nothing is unmounted here), and hold
// the whole image; "-w : operation completed" comes only after the copy and its flush
// succeeded. Lines go to the console (standard error).
int RunDeviceWrite(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals);

// The list is written whole, beside the target, and moved over it; only a regular file (or a new
// one) takes it: a device, FIFO, socket or folder is refused. The console (standard error) gets
// a line only on failure.
int RunDeviceList(const CAppCmdLine& line, COutputConsole& console);
