// The contract between a control container and the controls it hosts: persistence of the
// control's initial data (IPersistStreamInit), the site the container gives each control
// (IOleClientSite), activation in place within a window of the container (IOleObject::DoVerb,
// IOleInPlaceObject) and the control's default event interface (IProvideClassInfo2).
//
// A container hosts a control this way:
//   1. creates the class (in process) and hands it its site: IOleObject::SetClientSite;
//   2. gives it its initial data: IPersistStreamInit::Load of a stream that holds it, or
//      InitNew when there is none;
//   3. activates it: DoVerb(OLEIVERB_INPLACEACTIVATE, null, site, 0, parent, rectangle); the
//      control makes its window as a child of `parent` covering the rectangle (pixels of the
//      parent's client area) and answers it through IOleInPlaceObject::GetWindow;
//   4. connects its event sink to the connection point of the interface that
//      IProvideClassInfo2::GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID) names;
//   5. at the end: disconnects, IOleObject::Close(OLECLOSE_NOSAVE), SetClientSite(null).
// Methods the containers here never call are declared in their slots for the shape of the
// interface; controls may answer E_NOTIMPL there.
#pragma once

#include "com/Dispatch.h"
#include "com/Stream.h"

#include "win32/windows/Message.h"

struct IMoniker;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IOleContainer;
struct LOGPALETTE;

using SIZEL = SIZE;
using LPSIZEL = SIZE*;

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

struct IOleClientSite : IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
    virtual HRESULT GetContainer(IOleContainer** container) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL show) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;

protected:
    ~IOleClientSite() = default;
};

// Verbs of DoVerb.
constexpr LONG OLEIVERB_PRIMARY = 0;
constexpr LONG OLEIVERB_SHOW = -1;
constexpr LONG OLEIVERB_OPEN = -2;
constexpr LONG OLEIVERB_HIDE = -3;
constexpr LONG OLEIVERB_UIACTIVATE = -4;
constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;

// Close's options.
constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
constexpr DWORD OLECLOSE_NOSAVE = 1;
constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
    virtual HRESULT Close(DWORD saveOption) = 0;
    virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
    virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
    virtual HRESULT InitFromData(IDataObject* data, BOOL creation, DWORD reserved) = 0;
    virtual HRESULT GetClipboardData(DWORD reserved, IDataObject** data) = 0;
    virtual HRESULT DoVerb(LONG verb, LPMSG message, IOleClientSite* site, LONG index, HWND parent,
                           LPCRECT rectangle) = 0;
    virtual HRESULT EnumVerbs(IEnumOLEVERB** verbs) = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT IsUpToDate() = 0;
    virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
    virtual HRESULT GetUserType(DWORD form, LPOLESTR* userType) = 0;
    virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
    virtual HRESULT Advise(IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT Unadvise(DWORD connection) = 0;
    virtual HRESULT EnumAdvise(IEnumSTATDATA** advises) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
    virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;

protected:
    ~IOleObject() = default;
};

struct IOleWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* window) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceObject : IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
    virtual HRESULT ReactivateAndUndo() = 0;

protected:
    ~IOleInPlaceObject() = default;
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the interface id of the control's default events.
    virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

protected:
    ~IProvideClassInfo2() = default;
};

inline constexpr IID IID_IPersist = Com::guidFromText("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStreamInit = Com::guidFromText("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
inline constexpr IID IID_IOleClientSite = Com::guidFromText("{00000118-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleObject = Com::guidFromText("{00000112-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleWindow = Com::guidFromText("{00000114-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleInPlaceObject = Com::guidFromText("{00000113-0000-0000-C000-000000000046}");
inline constexpr IID IID_IProvideClassInfo = Com::guidFromText("{B196B283-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo2 = Com::guidFromText("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
ZELK_INTERFACE_ID(IPersist, IID_IPersist);
ZELK_INTERFACE_ID(IPersistStreamInit, IID_IPersistStreamInit);
ZELK_INTERFACE_ID(IOleClientSite, IID_IOleClientSite);
ZELK_INTERFACE_ID(IOleObject, IID_IOleObject);
ZELK_INTERFACE_ID(IOleWindow, IID_IOleWindow);
ZELK_INTERFACE_ID(IOleInPlaceObject, IID_IOleInPlaceObject);
ZELK_INTERFACE_ID(IProvideClassInfo, IID_IProvideClassInfo);
ZELK_INTERFACE_ID(IProvideClassInfo2, IID_IProvideClassInfo2);
