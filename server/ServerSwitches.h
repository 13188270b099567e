// The server's two automatic switches: process-wide, on until the configuration load replaces
// them with the settings' values; written back by the configuration save.
#pragma once

#include <atomic>

// The device monitor adds the ports of devices that arrive.
extern std::atomic<bool> AutoPortAddition;
// The server stops when its last client unregisters.
extern std::atomic<bool> AutoServerShutdown;
