// The resource ids of the server's registration scripts, one per class the server serves (the
// scripts themselves, and the module that applies them, are the server's: RegistrationScripts.h).
// A class on the component base names its script by one of these ids, so they live here, below
// both the server and the component libraries that build on the base.
//
//   100  the application id {AAAA3000-AAAA-11D1-9B21-70244CC15901}, shared by every class
//   101  TovikServer            103  TovikPortConfig         111  TovikResources
//   112  TovikServerFactory     216  ThreadTraceSnapshot     217  TovikMobileIdent
#pragma once

#include "win32/Types.h"

constexpr UINT IDR_TOVIKSERVER_APPID = 100;
constexpr UINT IDR_TOVIKSERVER = 101;
constexpr UINT IDR_TOVIKPORTCONFIG = 103;
constexpr UINT IDR_TOVIKRESOURCES = 111;
constexpr UINT IDR_TOVIKSERVERFACTORY = 112;
constexpr UINT IDR_THREADTRACESNAPSHOT = 216;
constexpr UINT IDR_TOVIKMOBILEIDENT = 217;
