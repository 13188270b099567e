// The program's registration scripts: "REGISTRY" data resources of ZelkServer, applied and
// removed through CComModule::UpdateRegistryFromResource (platform::Registrar; %MODULE% is the
// program's own path in double quotes). All of them work under HKEY_CLASSES_ROOT. Their ids
// (componentbase/RegistrationScriptIds.h):
//
//   100  the application id {AAAA3000-AAAA-11D1-9B21-70244CC15901}, shared by every class
//   101  TovikServer            103  TovikPortConfig         111  TovikResources
//   112  TovikServerFactory     216  ThreadTraceSnapshot     217  TovikMobileIdent
//
// Each class script writes its ProgID and version-independent ProgID keys and, rebuilt from
// scratch (ForceRemove), its CLSID key with the local server, threading model, application id
// and, for 216 and 217, the type library. Removing a script leaves the bare CLSID and AppID
// keys (NoRemove).
#pragma once

#include "RegistrationScriptIds.h"

// Declares the scripts as resources of the program (once; later calls do nothing). The module
// calls it before it applies or removes any of them.
void declareRegistrationScripts();
