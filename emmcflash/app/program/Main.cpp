// ZelkEmmcFlash: builds eMMC disk images from its command line.
#include "SampleUSBStorageApp.h"

int main(int argc, char** argv)
{
    return EmmcFlashMain(argc, argv);
}
