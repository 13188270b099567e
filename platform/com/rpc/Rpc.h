// Calls between processes in one include: connections, the remoting declarations and the
// remoting of the standard interfaces.
#pragma once

#include "com/rpc/Codec.h"
#include "com/rpc/Connection.h"
#include "com/rpc/Remoting.h"
#include "com/rpc/StandardInterfaces.h"
#include "com/rpc/ThreadPool.h"
#include "com/rpc/Wire.h"
