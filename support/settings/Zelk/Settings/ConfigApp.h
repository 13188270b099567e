// The settings the configuration program reads: the paths of the client tools that its
// "Start Clients" menu starts. They are the same stored paths the server reads
// (Zelk/Settings/Server.h), empty when none is set; a failure to read one throws as there.
#pragma once

#include "System/Path.h"

namespace Zelk::Settings {

class ConfigApp {
public:
    static System::Path getOstrelPath();
    static System::Path getTamselPath();
    static System::Path getAlmirePath();
    static System::Path getKessoryPath();
    static System::Path getYorritPath();

private:
    ConfigApp() = default;
};

} // namespace Zelk::Settings
