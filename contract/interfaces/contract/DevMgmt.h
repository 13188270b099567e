// The device-management library "ZELKDevMgmt.dll" (outside/devmgmt), loaded by the server at
// run time (server/DevMgmtProxy). Its ABI is a plain C one: five exports under their C names,
// records of fixed layout, and lists that carry their own release function, so that nothing of
// either side's C++ library crosses the boundary.
//
// - GetPortList, GetPortListCom, GetPortListModem (required): a list of serial ports, or null
//   for no list. `kind` 4 selects the ports of USB devices, 8 every serial port; any other kind
//   gives no list. The list belongs to the caller until it calls the list's own `release`.
// - DeviceParse (required), DeviceParseVec (optional): search a text with a Perl-syntax regular
//   expression, or with several in order; case folded when `ignoreCase`; `matchType` says
//   whether the expression is searched for anywhere or must match the whole text.
#pragma once

#include "com/Guid.h"

#include <cstdint>

extern "C" {

// One port: texts in UTF-16, NUL-terminated, owned by the list.
struct DevMgmtPortRecord {
    const char16_t* description; // the device's description ("Brevanta USB Diag Port")
    const char16_t* portName;    // "COM7"
    int32_t fast;                // non-zero for a device that runs at 115200 baud
};

struct DevMgmtPortList {
    uint32_t count;
    const DevMgmtPortRecord* records;
    // Frees the list with everything in it; called once, by the list's receiver.
    void (*release)(DevMgmtPortList* list);
};

enum RegexParseStatus : int32_t {
    RegexParseMatch = 0,      // an expression matched
    RegexParseNoMatch = 1,    // none did
    RegexParseBadPattern = 2, // an expression does not compile (and none matched)
    RegexParseNotBound = 3,   // the server's proxy has no such export
};

enum RegexMatchType : int32_t {
    RegexMatchSearch = 0, // a match anywhere in the text
    RegexMatchWhole = 1,  // the whole text must match
};

// The export names, exactly.
#define ZELK_DEVMGMT_GET_PORT_LIST "GetPortList"
#define ZELK_DEVMGMT_GET_PORT_LIST_COM "GetPortListCom"
#define ZELK_DEVMGMT_GET_PORT_LIST_MODEM "GetPortListModem"
#define ZELK_DEVMGMT_DEVICE_PARSE "DeviceParse"
#define ZELK_DEVMGMT_DEVICE_PARSE_VEC "DeviceParseVec"

// The ports of a device interface class: the serial ports for GUID_DEVINTERFACE_COMPORT
// {86E0D1E0-8089-11D0-9CE4-08003E301F73} as GetPortListCom gives them, no list for any other.
using GetPortListFunction = DevMgmtPortList* (*)(GUID interfaceClass, uint32_t kind);
// Every serial port of the kind.
using GetPortListComFunction = DevMgmtPortList* (*)(uint32_t kind);
// The serial ports of the kind that are USB modems (the CDC ACM class, ttyACM).
using GetPortListModemFunction = DevMgmtPortList* (*)(uint32_t kind);
// A null text reads as empty; a null pattern does not compile; an unknown match type answers
// RegexParseBadPattern.
using DeviceParseFunction = RegexParseStatus (*)(const char16_t* text, const char16_t* pattern, bool ignoreCase,
                                                 RegexMatchType matchType);
// The patterns in order: the first that matches answers RegexParseMatch; one that does not
// compile is passed over, and answers RegexParseBadPattern only when no other matched. No
// pattern: RegexParseNoMatch.
using DeviceParseVecFunction = RegexParseStatus (*)(const char16_t* text, const char16_t* const* patterns,
                                                    uint32_t count, bool ignoreCase, RegexMatchType matchType);

} // extern "C"
