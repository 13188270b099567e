// ZelkConfigApp: shows and changes what the server of this computer holds.
#include "ConfigAppVersion.h"
#include "TovikConfig.h"

#include "listcontrols/ListControls.h"

int main(int argc, char** argv)
{
    declareConfigAppVersion();
    // The sheet's pages and the properties dialog hold the program's list controls, served from
    // this process while the program runs.
    ListControls::ClassRegistration controls;
    return ConfigAppMain(argc, argv);
}
