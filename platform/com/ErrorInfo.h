// Error information: the description of a failure that travels beside an HRESULT.
//
// Each thread has one slot. SetErrorInfo fills it, GetErrorInfo empties it and hands its
// object to the caller; a thread never sees another thread's information.
#pragma once

#include "com/Bstr.h"
#include "com/Unknown.h"

#include <string>

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

inline constexpr IID IID_IErrorInfo = Com::guidFromText("{1CF2B120-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ICreateErrorInfo = Com::guidFromText("{22F03340-547D-101B-8E65-08002B2BD119}");
inline constexpr IID IID_ISupportErrorInfo = Com::guidFromText("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
ZELK_INTERFACE_ID(IErrorInfo, IID_IErrorInfo);
ZELK_INTERFACE_ID(ICreateErrorInfo, IID_ICreateErrorInfo);
ZELK_INTERFACE_ID(ISupportErrorInfo, IID_ISupportErrorInfo);

// A new, empty error object; it also answers IErrorInfo. The texts are copied when set
// (null clears one); the getters hand out new BSTRs (null when the text was never set).
HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Replaces the calling thread's error information (null empties it). `reserved` must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the calling thread's error information: S_OK with the object, or S_FALSE and null when
// there is none. The thread's slot is empty afterwards.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);
// Takes the calling thread's error information and answers its description: what a failed call
// said of its failure in words (empty without error information or without a description).
std::u16string takeErrorDescription();
