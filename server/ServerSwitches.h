// The server's settings held by the process: the two switches of automatic behaviour and the
// paths of the client tools that the tray menu starts. The configuration load replaces them with
// the settings component's values; the configuration save writes the switches back.
#pragma once

#include "System/Path.h"

#include <atomic>
#include <cstdint>

// The device monitor adds the ports of devices that arrive. On until the load.
extern std::atomic<bool> AutoPortAddition;
// The server stops when its last client unregisters. On until the load.
extern std::atomic<bool> AutoServerShutdown;

// The tray menu's setters of the two switches.
void SetAutoPortAddition(bool on);
void SetAutoServerShutdown(bool on);

// The client tools, numbered as their tray menu ids less 100.
enum class ClientTool : int32_t {
    Ostrel = 0,
    ZelkConfiguration = 1, // the configuration program, "ZELK Configuration"
    Tamsel = 2,
    Almire = 3,
    Kessory = 4,
    Yorrit = 5,
};
constexpr int32_t clientToolCount = 6;

// A tool's path: empty until the load sets it. One lock guards the six, so that any thread may
// read and write them.
System::Path GetClientToolPath(ClientTool tool);
void SetClientToolPath(ClientTool tool, const System::Path& path);
