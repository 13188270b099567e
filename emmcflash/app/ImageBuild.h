// The batch image build: writes a disk image file from a raw-program file and an optional patch
// file, with one console line per step on standard output. Answers the exit status: 0 when the
// image was written, 1 when the job failed or a signal cancelled it.
#pragma once

#include "AppCmdLine.h"

class BatchSignals;
class COutputConsole;

int RunImageBuild(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals);
