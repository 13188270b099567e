// ZelkConfigApp: shows and changes what the server of this computer holds.
#include "TovikConfig.h"

int main(int argc, char** argv)
{
    return ConfigAppMain(argc, argv);
}
