// The switch of a phone on a port of the server into download mode: the phone is found through
// the server's component registry, put into the offline diagnostic mode, and sent the one-byte
// diagnostic request 0x3A (through its IPacketTransport: diagnostic kind, a 1000 ms time-out and
// a one-byte response, which is not examined), on which the phone enters download mode.
//
// Every failing COM step throws _com_error with its HRESULT; a port without a phone throws
// _com_error(E_FAIL). The interfaces are released before the function returns.
#pragma once

#include "contract/TovikServerLib.h"

#include "com/Ref.h"

// The request byte that makes a phone enter download mode.
constexpr BYTE downloadModeRequest = 0x3A;

void SwitchPhoneToDownloadMode(ITovikServer* server, SHORT portId);
// The phone on the port: _com_error on a failing step, E_FAIL when there is none.
Com::Ref<ITovikPhone> PhoneOnPort(ITovikServer* server, SHORT portId);
