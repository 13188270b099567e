// The class objects of the six controls, each from the file of its control.
#pragma once

#include "com/Activation.h"

namespace ListControls {

IClassFactory* clientListClass();
IClassFactory* phoneListClass();
IClassFactory* objectListClass();
IClassFactory* portConfigCtrlClass();
IClassFactory* serverComboClass();
IClassFactory* serverButtonClass();

} // namespace ListControls
