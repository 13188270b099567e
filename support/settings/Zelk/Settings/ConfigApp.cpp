#include "Zelk/Settings/ConfigApp.h"

#include "Zelk/Settings/Implementation.h"

namespace Zelk::Settings {

System::Path ConfigApp::getOstrelPath()
{
    return implementation().getOstrelPath();
}

System::Path ConfigApp::getTamselPath()
{
    return implementation().getTamselPath();
}

System::Path ConfigApp::getAlmirePath()
{
    return implementation().getAlmirePath();
}

System::Path ConfigApp::getKessoryPath()
{
    return implementation().getKessoryPath();
}

System::Path ConfigApp::getYorritPath()
{
    return implementation().getYorritPath();
}

} // namespace Zelk::Settings
