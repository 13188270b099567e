#include "ServerMain.h"

int serverMain(int, char**)
{
    return 0;
}
