// The object framework in one include: objects, class objects, the module, connection points,
// enumerators, holders and activation.
#pragma once

#include "com/Activation.h"
#include "com/atl/ClassFactory.h"
#include "com/atl/ComBstr.h"
#include "com/atl/ComCoClass.h"
#include "com/atl/ComEnum.h"
#include "com/atl/ComModule.h"
#include "com/atl/ComObject.h"
#include "com/atl/ComObjectRoot.h"
#include "com/atl/ComPtr.h"
#include "com/atl/ComVariant.h"
#include "com/atl/ConnectionPoint.h"
