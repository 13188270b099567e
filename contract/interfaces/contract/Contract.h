// Every interface of the system with its remoting, for a program that talks to many of them.
#pragma once

#include "contract/ConfigAgent.h"
#include "contract/DownloadAgent.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "contract/ServerInterfaces.h"
#include "contract/TovikServerLib.h"
