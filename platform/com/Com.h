// The whole COM core in one include.
#pragma once

#include "com/Apartment.h"
#include "com/Bstr.h"
#include "com/ComError.h"
#include "com/ErrorInfo.h"
#include "com/GlobalInterfaceTable.h"
#include "com/Guid.h"
#include "com/HResult.h"
#include "com/Marshal.h"
#include "com/SafeArray.h"
#include "com/Stream.h"
#include "com/TaskMem.h"
#include "com/Unknown.h"
#include "com/Variant.h"
