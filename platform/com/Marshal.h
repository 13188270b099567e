// Marshaling an interface through a stream.
//
// Inside a process a marshaled interface is an entry in a table of counted pointers; the
// stream holds a small token that names the entry. A normal marshal is good for one
// unmarshal, after which its entry is gone; a table-strong marshal can be unmarshaled any
// number of times until CoReleaseMarshalData removes it. Calls between processes plug in
// through Com::MarshalExtension.
#pragma once

#include "com/Stream.h"

constexpr DWORD MSHCTX_LOCAL = 0;
constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
constexpr DWORD MSHCTX_INPROC = 3;
constexpr DWORD MSHCTX_CROSSCTX = 4;

constexpr DWORD MSHLFLAGS_NORMAL = 0;
constexpr DWORD MSHLFLAGS_TABLESTRONG = 1;
constexpr DWORD MSHLFLAGS_TABLEWEAK = 2;
constexpr DWORD MSHLFLAGS_NOPING = 4;

// Writes a token for `object` (asked for `iid`; E_NOINTERFACE when it has no such interface)
// at the stream's position. Normal and table-strong marshals are supported, with or without
// MSHLFLAGS_NOPING; a table-weak one answers E_NOTIMPL, other flags E_INVALIDARG.
HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD destContext, LPVOID destContextData,
                           DWORD flags);
// Reads a token at the stream's position and answers the object's interface `iid`.
// CO_E_OBJNOTCONNECTED when the entry is gone (a normal marshal already unmarshaled, or
// released), E_INVALIDARG when the stream holds no token there.
HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object);
// Reads a token and removes its entry, releasing the reference it held.
HRESULT CoReleaseMarshalData(IStream* stream);
// A new memory stream holding a normal marshal of `object`, rewound to its start.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, LPSTREAM* stream);
// Unmarshals from the stream and releases the stream, whether the unmarshal succeeded or not.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID iid, void** object);

namespace Com {

// The cross-process forms of marshaling. When an extension is installed and handles the
// destination context, CoMarshalInterface writes the token header and lets the extension
// write the rest; tokens with that header go back to the extension on unmarshal and release.
class MarshalExtension {
public:
    virtual bool handlesContext(DWORD destContext) = 0;
    virtual HRESULT marshal(IStream* stream, REFIID iid, IUnknown* object, DWORD destContext, DWORD flags) = 0;
    virtual HRESULT unmarshal(IStream* stream, REFIID iid, void** object) = 0;
    virtual HRESULT releaseMarshalData(IStream* stream) = 0;

protected:
    ~MarshalExtension() = default;
};

// Installs the extension (null removes it); install it at start-up, before any marshaling.
void setMarshalExtension(MarshalExtension* extension);

// Entries of the in-process table not yet removed (for checks in tests).
size_t marshaledEntryCount();

} // namespace Com
