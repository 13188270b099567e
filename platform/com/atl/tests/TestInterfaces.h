// Interfaces and class ids of the framework's tests, shared with the in-process server library
// of tests/fixture.
#pragma once

#include "com/Unknown.h"

struct IAlpha : IUnknown {
    virtual int32_t alpha() = 0;

protected:
    ~IAlpha() = default;
};

struct IBeta : IUnknown {
    virtual int32_t beta() = 0;

protected:
    ~IBeta() = default;
};

// Derives from IBeta: one pointer answers both ids.
struct IBeta2 : IBeta {
    virtual int32_t beta2() = 0;

protected:
    ~IBeta2() = default;
};

struct IGamma : IUnknown {
    virtual int32_t gamma() = 0;

protected:
    ~IGamma() = default;
};

// The outgoing interface of the connection point tests.
struct IEvents : IUnknown {
    virtual HRESULT Changed(LONG value) = 0;

protected:
    ~IEvents() = default;
};

// The element interface of the enumerator tests.
struct IEnumShorts : IUnknown {
    virtual HRESULT Next(ULONG count, SHORT* elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumShorts** out) = 0;

protected:
    ~IEnumShorts() = default;
};

inline constexpr IID IID_IAlpha = Com::guidFromText("{6F1C0E52-8A3B-4D7E-9B21-3C5A7E90D101}");
inline constexpr IID IID_IBeta = Com::guidFromText("{6F1C0E52-8A3B-4D7E-9B21-3C5A7E90D102}");
inline constexpr IID IID_IBeta2 = Com::guidFromText("{6F1C0E52-8A3B-4D7E-9B21-3C5A7E90D103}");
inline constexpr IID IID_IGamma = Com::guidFromText("{6F1C0E52-8A3B-4D7E-9B21-3C5A7E90D104}");
inline constexpr IID IID_IEvents = Com::guidFromText("{6F1C0E52-8A3B-4D7E-9B21-3C5A7E90D105}");
inline constexpr IID IID_IEnumShorts = Com::guidFromText("{6F1C0E52-8A3B-4D7E-9B21-3C5A7E90D106}");
ZELK_INTERFACE_ID(IAlpha, IID_IAlpha);
ZELK_INTERFACE_ID(IBeta, IID_IBeta);
ZELK_INTERFACE_ID(IBeta2, IID_IBeta2);
ZELK_INTERFACE_ID(IGamma, IID_IGamma);
ZELK_INTERFACE_ID(IEvents, IID_IEvents);
ZELK_INTERFACE_ID(IEnumShorts, IID_IEnumShorts);

// The class of the in-process server library; its IAlpha::alpha answers 7.
inline constexpr CLSID CLSID_AtlFixture = Com::guidFromText("{0B7D4E21-5C96-4A38-8F1E-6D2B9C4A7E01}");
