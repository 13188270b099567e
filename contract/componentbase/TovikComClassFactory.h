// The class object of every creatable server class except the server object: the framework's
// class factory unchanged, a new object per request.
#pragma once

#include "com/atl/ClassFactory.h"

class CTovikComClassFactory : public CComClassFactory {};
