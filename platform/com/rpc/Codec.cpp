#include "com/rpc/Codec.h"

#include <cstring>

namespace Com::Rpc {

namespace {

// VARIANTs inside arrays inside VARIANTs, at most this deep.
constexpr uint32_t maxNesting = 32;

// The dispatch interface is not built here; its pointers cross only when its remoting is
// declared, like any other interface.
constexpr IID dispatchIid = Com::guidFromText("{00020400-0000-0000-C000-000000000046}");

// Bytes of the value of a VARIANT type that crosses as plain bytes; 0 for the others (values
// that own something cross through codecs of their own).
size_t scalarSize(VARTYPE vt)
{
    return Com::safeArrayOwnedFeatures(vt) == 0 ? Com::safeArrayElementSize(vt) : 0;
}

// The interface id an object element or value crosses under.
const IID& objectIid(VARTYPE vt)
{
    return vt == VT_DISPATCH ? dispatchIid : IID_IUnknown;
}

// The fewest bytes one element of an array of `vt` (of `size` bytes in memory) takes on the
// wire, as its codec writes it.
size_t elementWireSize(VARTYPE vt, size_t size)
{
    switch (vt) {
    case VT_BSTR: return Codec<BSTR>::wireSize;
    case VT_VARIANT: return Codec<VARIANT>::wireSize;
    case VT_UNKNOWN:
    case VT_DISPATCH: return Codec<IUnknown*>::wireSize;
    default: return size;
    }
}

// Elements of an array of `bounds`, false when there are more than the frame limit allows.
bool elementCount(const std::vector<SAFEARRAYBOUND>& bounds, uint64_t& count)
{
    uint64_t total = 1;
    for (const SAFEARRAYBOUND& b : bounds) {
        total *= b.cElements;
        if (total > maxFrameSize) {
            return false;
        }
    }
    count = total;
    return true;
}

} // namespace

MarshalContext::Nesting::Nesting(MarshalContext& context, HRESULT tooDeep) : m_context(context)
{
    if (m_context.m_depth >= maxNesting) {
        fail(tooDeep);
    }
    ++m_context.m_depth;
}

void writeBstr(Writer& out, BSTR text)
{
    out.u8(text != nullptr ? 1 : 0);
    if (text == nullptr) {
        return;
    }
    const UINT length = SysStringByteLen(text);
    out.u32(length);
    out.bytes(text, length);
}

BSTR readBstr(Reader& in)
{
    if (!in.flag()) {
        return nullptr;
    }
    const uint32_t length = in.u32();
    const uint8_t* bytes = in.take(length);
    BSTR text = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes), length);
    if (text == nullptr) {
        fail(E_OUTOFMEMORY);
    }
    return text;
}

void writeVariant(MarshalContext& context, Writer& out, const VARIANT& value)
{
    MarshalContext::Nesting nesting(context, E_INVALIDARG);
    const VARTYPE vt = value.vt;
    // A reference into the caller's memory means nothing to the other process.
    if (!Com::isValidVariantType(vt) || (vt & VT_BYREF) != 0) {
        fail(DISP_E_BADVARTYPE);
    }
    out.u16(vt);
    if ((vt & VT_ARRAY) != 0) {
        writeSafeArray(context, out, static_cast<VARTYPE>(vt & VT_TYPEMASK), value.parray);
        return;
    }
    if (const size_t size = scalarSize(vt); size != 0) {
        out.bytes(&value.llVal, size); // the value is at the start of the 8 bytes
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return;
    case VT_BSTR: writeBstr(out, value.bstrVal); return;
    case VT_UNKNOWN:
    case VT_DISPATCH: context.writeInterface(out, objectIid(vt), value.punkVal); return;
    default: fail(DISP_E_BADVARTYPE);
    }
}

void readVariant(MarshalContext& context, Reader& in, VARIANT& value)
{
    MarshalContext::Nesting nesting(context, RPC_E_INVALID_DATA);
    const VARTYPE vt = in.u16();
    if (!Com::isValidVariantType(vt) || (vt & VT_BYREF) != 0) {
        invalidData();
    }
    // The type is set only with a value it owns, so that a failure leaves a VARIANT that
    // clears cleanly.
    if ((vt & VT_ARRAY) != 0) {
        SAFEARRAY* array = readSafeArray(context, in, static_cast<VARTYPE>(vt & VT_TYPEMASK));
        value.parray = array;
        value.vt = vt;
        return;
    }
    if (const size_t size = scalarSize(vt); size != 0) {
        value.llVal = 0;
        in.bytes(&value.llVal, size);
        value.vt = vt;
        return;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: value.vt = vt; return;
    case VT_BSTR:
        value.bstrVal = readBstr(in);
        value.vt = vt;
        return;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void* object = nullptr;
        context.readInterface(in, objectIid(vt), &object);
        value.punkVal = static_cast<IUnknown*>(object);
        value.vt = vt;
        return;
    }
    default: invalidData();
    }
}

void writeSafeArray(MarshalContext& context, Writer& out, VARTYPE vt, SAFEARRAY* array)
{
    out.u8(array != nullptr ? 1 : 0);
    if (array == nullptr) {
        return;
    }
    const ULONG size = Com::safeArrayElementSize(vt);
    if (size == 0 || array->cDims == 0 || array->cbElements != size ||
        (array->fFeatures & Com::ownedElementFeatures) != Com::safeArrayOwnedFeatures(vt)) {
        fail(DISP_E_BADVARTYPE);
    }
    std::vector<SAFEARRAYBOUND> bounds(array->cDims);
    // The descriptor keeps the bounds last dimension first; they cross first dimension first.
    for (USHORT dim = 0; dim < array->cDims; ++dim) {
        bounds[dim] = array->rgsabound[array->cDims - 1 - dim];
    }
    uint64_t count = 0;
    if (!elementCount(bounds, count)) {
        fail(RPC_E_OUT_OF_RESOURCES);
    }
    if (count != 0 && array->pvData == nullptr) {
        fail(E_INVALIDARG);
    }
    out.u16(array->cDims);
    for (const SAFEARRAYBOUND& b : bounds) {
        out.u32(b.cElements);
        out.i32(b.lLbound);
    }
    auto* data = static_cast<uint8_t*>(array->pvData);
    const auto n = static_cast<size_t>(count);
    switch (vt) {
    case VT_BSTR:
        for (size_t i = 0; i < n; ++i) {
            writeBstr(out, reinterpret_cast<BSTR*>(data)[i]);
        }
        return;
    case VT_VARIANT:
        for (size_t i = 0; i < n; ++i) {
            writeVariant(context, out, reinterpret_cast<VARIANT*>(data)[i]);
        }
        return;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        for (size_t i = 0; i < n; ++i) {
            context.writeInterface(out, objectIid(vt), reinterpret_cast<IUnknown**>(data)[i]);
        }
        return;
    default: out.bytes(data, n * size); return;
    }
}

SAFEARRAY* readSafeArray(MarshalContext& context, Reader& in, VARTYPE vt)
{
    if (!in.flag()) {
        return nullptr;
    }
    const ULONG size = Com::safeArrayElementSize(vt);
    if (size == 0) {
        invalidData();
    }
    const USHORT dims = in.u16();
    if (dims == 0) {
        invalidData();
    }
    in.expectItems(dims, 8);
    std::vector<SAFEARRAYBOUND> bounds(dims);
    for (SAFEARRAYBOUND& b : bounds) {
        b.cElements = in.u32();
        b.lLbound = in.i32();
        if (b.cElements != 0 && int64_t(b.lLbound) + int64_t(b.cElements) - 1 > INT32_MAX) {
            invalidData();
        }
    }
    uint64_t count = 0;
    if (!elementCount(bounds, count)) {
        invalidData();
    }
    in.expectItems(count, elementWireSize(vt, size));
    context.hold(count * size);
    SAFEARRAY* array = SafeArrayCreate(vt, dims, bounds.data());
    if (array == nullptr) {
        fail(E_OUTOFMEMORY);
    }
    auto* data = static_cast<uint8_t*>(array->pvData);
    const auto n = static_cast<size_t>(count);
    try {
        switch (vt) {
        case VT_BSTR:
            for (size_t i = 0; i < n; ++i) {
                reinterpret_cast<BSTR*>(data)[i] = readBstr(in);
            }
            break;
        case VT_VARIANT:
            for (size_t i = 0; i < n; ++i) {
                readVariant(context, in, reinterpret_cast<VARIANT*>(data)[i]);
            }
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            for (size_t i = 0; i < n; ++i) {
                void* object = nullptr;
                context.readInterface(in, objectIid(vt), &object);
                reinterpret_cast<IUnknown**>(data)[i] = static_cast<IUnknown*>(object);
            }
            break;
        default: in.bytes(data, n * size); break;
        }
    } catch (...) {
        SafeArrayDestroy(array);
        throw;
    }
    return array;
}

} // namespace Com::Rpc
