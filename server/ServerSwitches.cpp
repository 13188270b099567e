#include "ServerSwitches.h"

std::atomic<bool> AutoPortAddition{true};
std::atomic<bool> AutoServerShutdown{true};
