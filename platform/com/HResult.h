// HRESULT: the 32-bit status of every COM call, with the Windows values of the codes the
// layer produces or the programs test.
#pragma once

#include "win32/Types.h"

using SCODE = LONG;

// The severity is bit 31, the sign bit of an HRESULT, so failures are negative numbers.
constexpr LONG SEVERITY_SUCCESS = 0;
constexpr LONG SEVERITY_ERROR = 1;

// A facility sits above the low 16 bits and shows in the third and fourth hexadecimal digits:
// 0x8002xxxx is dispatch, 0x8003xxxx storage, 0x8007xxxx a Windows error.
constexpr LONG FACILITY_NULL = 0;
constexpr LONG FACILITY_RPC = 1;
constexpr LONG FACILITY_DISPATCH = 2;
constexpr LONG FACILITY_STORAGE = 3;
constexpr LONG FACILITY_ITF = 4;
constexpr LONG FACILITY_WIN32 = 7;
constexpr LONG FACILITY_WINDOWS = 8;

// Any value without the sign bit succeeds, S_FALSE included; code that must tell S_FALSE from S_OK
// has to compare with S_OK.
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}

constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// The same test as FAILED, so the two can be exchanged freely.
constexpr bool IS_ERROR(HRESULT hr)
{
    return hr < 0;
}

// Example: severity 1, facility 7 and code 5 give 0x80000000 | 0x00070000 | 0x5 = 0x80070005,
// E_ACCESSDENIED. The parts are not masked, so a code above 0xFFFF or a negative one would
// overwrite the facility bits.
constexpr HRESULT MAKE_HRESULT(LONG severity, LONG facility, LONG code)
{
    return static_cast<HRESULT>((static_cast<uint32_t>(severity) << 31) | (static_cast<uint32_t>(facility) << 16) |
                                static_cast<uint32_t>(code));
}

// For E_INVALIDARG, 0x80070057, this gives 0x57 = 87. The code alone does not identify a failure,
// since facilities reuse the same numbers.
constexpr LONG HRESULT_CODE(HRESULT hr)
{
    return static_cast<LONG>(static_cast<uint32_t>(hr) & 0xFFFFu);
}

// The mask keeps 13 bits and drops the severity and the two bits below it: DISP_E_TYPEMISMATCH,
// 0x80020005, shifts to 0x8002 and leaves 2, FACILITY_DISPATCH.
constexpr LONG HRESULT_FACILITY(HRESULT hr)
{
    return static_cast<LONG>((static_cast<uint32_t>(hr) >> 16) & 0x1FFFu);
}

// The shift is done unsigned so that the sign bit is not smeared: a failure gives 1, not -1.
constexpr LONG HRESULT_SEVERITY(HRESULT hr)
{
    return static_cast<LONG>((static_cast<uint32_t>(hr) >> 31) & 1u);
}

// A Windows system error code as an HRESULT: 0 stays 0, an HRESULT-shaped value (negative as
// a LONG) passes unchanged, anything else becomes 0x8007xxxx with the low 16 bits of the code.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code)
{
    // 5 becomes 0x80070005. 0x80070005 is negative as a LONG and passes as it is, so converting
    // twice does no harm. 0 stays S_OK, so a caller that reports a failure must be sure an error
    // code was really set. A code above 16 bits is cut: 0x12345 gives 0x80072345.
    return static_cast<LONG>(code) <= 0
               ? static_cast<HRESULT>(code)
               : static_cast<HRESULT>((code & 0xFFFFu) | (static_cast<uint32_t>(FACILITY_WIN32) << 16) | 0x80000000u);
}

namespace Com::Detail {
// Literals such as 0x80004005 are unsigned and do not fit a signed 32-bit value; the one cast here
// spares each constant below its own.
constexpr HRESULT hr(uint32_t value)
{
    return static_cast<HRESULT>(value);
}
} // namespace Com::Detail

constexpr HRESULT S_OK = 0;
// A success code that usually means "done, but with nothing to give", as GetErrorInfo answers for
// an empty slot.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;

constexpr HRESULT E_NOTIMPL = Com::Detail::hr(0x80004001);
constexpr HRESULT E_NOINTERFACE = Com::Detail::hr(0x80004002);
constexpr HRESULT E_POINTER = Com::Detail::hr(0x80004003);
constexpr HRESULT E_ABORT = Com::Detail::hr(0x80004004);
constexpr HRESULT E_FAIL = Com::Detail::hr(0x80004005);
constexpr HRESULT CO_E_SERVER_STOPPING = Com::Detail::hr(0x80004008);
constexpr HRESULT E_PENDING = Com::Detail::hr(0x8000000A);
constexpr HRESULT E_UNEXPECTED = Com::Detail::hr(0x8000FFFF);
// This and the next three are Windows errors in HRESULT form: HRESULT_FROM_WIN32 of 5, 6, 14 and
// 87 gives the same values.
constexpr HRESULT E_ACCESSDENIED = Com::Detail::hr(0x80070005);
constexpr HRESULT E_HANDLE = Com::Detail::hr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = Com::Detail::hr(0x8007000E);
constexpr HRESULT E_INVALIDARG = Com::Detail::hr(0x80070057);

// Calls between apartments and processes.
constexpr HRESULT RPC_E_CALL_REJECTED = Com::Detail::hr(0x80010001);
// Codes of this group carry FACILITY_RPC, 1, in the upper half.
constexpr HRESULT RPC_E_CALL_CANCELED = Com::Detail::hr(0x80010002);
constexpr HRESULT RPC_E_CONNECTION_TERMINATED = Com::Detail::hr(0x80010006);
constexpr HRESULT RPC_E_SERVER_DIED = Com::Detail::hr(0x80010007);
constexpr HRESULT RPC_E_CLIENT_DIED = Com::Detail::hr(0x80010008);
constexpr HRESULT RPC_E_INVALID_DATAPACKET = Com::Detail::hr(0x80010009);
constexpr HRESULT RPC_E_INVALID_DATA = Com::Detail::hr(0x8001000F);
constexpr HRESULT RPC_E_INVALID_PARAMETER = Com::Detail::hr(0x80010010);
constexpr HRESULT RPC_E_SYS_CALL_FAILED = Com::Detail::hr(0x80010100);
constexpr HRESULT RPC_E_OUT_OF_RESOURCES = Com::Detail::hr(0x80010101);
constexpr HRESULT RPC_E_NOT_REGISTERED = Com::Detail::hr(0x80010103);
constexpr HRESULT RPC_E_FAULT = Com::Detail::hr(0x80010104);
constexpr HRESULT RPC_E_SERVERFAULT = Com::Detail::hr(0x80010105);
constexpr HRESULT RPC_E_CHANGED_MODE = Com::Detail::hr(0x80010106);
constexpr HRESULT RPC_E_INVALIDMETHOD = Com::Detail::hr(0x80010107);
constexpr HRESULT RPC_E_DISCONNECTED = Com::Detail::hr(0x80010108);
constexpr HRESULT RPC_E_WRONG_THREAD = Com::Detail::hr(0x8001010E);
constexpr HRESULT RPC_E_TIMEOUT = Com::Detail::hr(0x8001011F);
constexpr HRESULT RPC_E_UNEXPECTED = Com::Detail::hr(0x8001FFFF);

// Automation (VARIANT, SAFEARRAY).
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = Com::Detail::hr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = Com::Detail::hr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = Com::Detail::hr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = Com::Detail::hr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = Com::Detail::hr(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = Com::Detail::hr(0x80020008);
// Listed out of numeric order: 7 stands after 8.
constexpr HRESULT DISP_E_NONAMEDARGS = Com::Detail::hr(0x80020007);
// _com_error::WCode answers 0 for this and the rest of the group, because 0x8002xxxx lies below
// its range of 0x80040200 to 0x8004FFFF.
constexpr HRESULT DISP_E_EXCEPTION = Com::Detail::hr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = Com::Detail::hr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = Com::Detail::hr(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = Com::Detail::hr(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = Com::Detail::hr(0x8002000E);

// Structured storage and streams.
constexpr HRESULT STG_E_INVALIDFUNCTION = Com::Detail::hr(0x80030001);
// Not equal to HRESULT_FROM_WIN32(2), which is 0x80070002; code that meets both file and storage
// failures must test for each.
constexpr HRESULT STG_E_FILENOTFOUND = Com::Detail::hr(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = Com::Detail::hr(0x80030003);
constexpr HRESULT STG_E_ACCESSDENIED = Com::Detail::hr(0x80030005);
constexpr HRESULT STG_E_INVALIDHANDLE = Com::Detail::hr(0x80030006);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = Com::Detail::hr(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = Com::Detail::hr(0x80030009);
constexpr HRESULT STG_E_WRITEFAULT = Com::Detail::hr(0x8003001D);
constexpr HRESULT STG_E_READFAULT = Com::Detail::hr(0x8003001E);
constexpr HRESULT STG_E_FILEALREADYEXISTS = Com::Detail::hr(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = Com::Detail::hr(0x80030057);
constexpr HRESULT STG_E_MEDIUMFULL = Com::Detail::hr(0x80030070);
constexpr HRESULT STG_E_INVALIDNAME = Com::Detail::hr(0x800300FC);
constexpr HRESULT STG_E_INVALIDFLAG = Com::Detail::hr(0x800300FF);
constexpr HRESULT STG_E_REVERTED = Com::Detail::hr(0x80030102);

// Classes, activation and the registry of classes.
constexpr HRESULT CLASS_E_NOAGGREGATION = Com::Detail::hr(0x80040110);
// This block is mostly FACILITY_ITF, 4, with codes below 0x200, so _com_error does not take them
// for dispatch codes.
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Com::Detail::hr(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = Com::Detail::hr(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = Com::Detail::hr(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = Com::Detail::hr(0x80040152);
constexpr HRESULT REGDB_E_INVALIDVALUE = Com::Detail::hr(0x80040153);
constexpr HRESULT REGDB_E_CLASSNOTREG = Com::Detail::hr(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = Com::Detail::hr(0x80040155);
constexpr HRESULT CO_E_NOTINITIALIZED = Com::Detail::hr(0x800401F0);
constexpr HRESULT CO_E_ALREADYINITIALIZED = Com::Detail::hr(0x800401F1);
constexpr HRESULT CO_E_CLASSSTRING = Com::Detail::hr(0x800401F3);
// IIDFromString answers this for a null, bare or malformed text.
constexpr HRESULT CO_E_IIDSTRING = Com::Detail::hr(0x800401F4);
constexpr HRESULT CO_E_APPNOTFOUND = Com::Detail::hr(0x800401F5);
constexpr HRESULT CO_E_DLLNOTFOUND = Com::Detail::hr(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = Com::Detail::hr(0x800401F9);
constexpr HRESULT CO_E_OBJNOTREG = Com::Detail::hr(0x800401FB);
constexpr HRESULT CO_E_OBJNOTCONNECTED = Com::Detail::hr(0x800401FD);
// The one code here with FACILITY_WINDOWS. Its low word is 5, as in E_ACCESSDENIED, so comparing
// HRESULT_CODE alone would confuse them.
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = Com::Detail::hr(0x80080005);

// Connection points.
constexpr HRESULT CONNECT_E_NOCONNECTION = Com::Detail::hr(0x80040200);
// These codes fall in the range _com_error reads as dispatch codes: this one gives WCode
// 0x80040201 - 0x80040200 = 1, while CONNECT_E_NOCONNECTION gives 0, the same answer as for no
// dispatch code. Compare the whole HRESULT to recognise them.
constexpr HRESULT CONNECT_E_ADVISELIMIT = Com::Detail::hr(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = Com::Detail::hr(0x80040202);
constexpr HRESULT CONNECT_E_OVERRIDDEN = Com::Detail::hr(0x80040203);
