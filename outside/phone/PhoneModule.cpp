/*
 * Turns calls on the phone's module interfaces into request packets and checks the answers before
 * anything reaches the caller. create picks the class for a module type, and setUp gives the new
 * object its type, port and transport before anyone else sees it. Each request is a command byte
 * followed by its fields; exchange sends it and compares the command byte of the answer, then the
 * calling method checks the length and the fields it knows. The port can be replaced later and is
 * kept under the lock, while type and transport stay as set up and are read without it.
 */
#include "PhoneModule.h"

#include "packet/PacketChannel.h"
#include "packet/PhoneProtocol.h"

#include "win32/Errors.h"

#include <algorithm>
#include <cstring>

namespace Zelk::Outside {

namespace {

namespace P = PhoneProtocol;

// GCC 12 sees the reference count of a newly made object of several bases as a region of size 0
// (-Wstringop-overflow, a known false positive of its inlining); the warning stays on elsewhere.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
// CreateInstance returns an object that nobody references yet, so `held` takes the first reference
// before setUp runs, and detach hands that reference to the caller. `module` is written only on
// success.
template<class T>
HRESULT createModule(enPhoneModule type, ITovikPort* port, IPacketTransport* transport, ITovikPhoneModule** module)
{
    CComObject<T>* object = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr)) {
        return hr;
    }
    Com::Ref<ITovikPhoneModule> held(static_cast<ITovikPhoneModule*>(object));
    object->setUp(type, port, transport);
    *module = held.detach();
    return S_OK;
}

} // namespace

void CPhoneModuleBase::setUp(enPhoneModule type, ITovikPort* port, IPacketTransport* transport)
{
    m_type = type;
    m_transport = transport;
    platform::LockGuard guard(m_lock);
    m_port = port;
}

HRESULT CPhoneModuleBase::create(enPhoneModule type, ITovikPort* port, IPacketTransport* transport,
                                 ITovikPhoneModule** module)
{
    switch (type) {
    case pmAlmire: return createModule<CAlmireModule>(type, port, transport, module);
    case pmStreamingDownload: return createModule<CStreamingDownloadModule>(type, port, transport, module);
    case pmKessory: return createModule<CDownloadModule>(type, port, transport, module);
    // The other types get a module that answers ITovikPhoneModule and no request interface.
    default: return createModule<CPhoneModule>(type, port, transport, module);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

HRESULT CPhoneModuleBase::get_ModuleType(enPhoneModule* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = m_type;
    return S_OK;
}

HRESULT CPhoneModuleBase::put_Port(ITovikPort* newVal)
{
    // Declared before the guard and so destroyed after it: the old port is released once the lock
    // is free, and whatever its release runs cannot meet the lock held.
    Com::Ref<ITovikPort> previous;
    platform::LockGuard guard(m_lock);
    previous = std::exchange(m_port, Com::Ref<ITovikPort>(newVal));
    return S_OK;
}

// On success `response` holds at least the command byte, equal to request[0], so callers may read
// it without a check. `request` must not be empty. A failed send leaves `response` empty.
HRESULT CPhoneModuleBase::exchange(const std::vector<uint8_t>& request, LONG kind, ULONG timeoutMs,
                                   std::vector<uint8_t>& response)
{
    response.assign(512, 0);
    if (!m_transport) {
        response.clear();
        return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    }
    ULONG length = static_cast<ULONG>(response.size());
    const HRESULT hr = m_transport->SendPacket(static_cast<ULONG>(request.size()), request.data(), kind, 0, timeoutMs,
                                               &length, response.data());
    // A reported length above the 512 bytes of room is cut to them; resizing to it would add zeros
    // the phone never sent.
    response.resize(SUCCEEDED(hr) ? std::min<size_t>(length, response.size()) : 0);
    if (SUCCEEDED(hr) && (response.empty() || response[0] != request[0])) {
        return E_UNEXPECTED;
    }
    return hr;
}

HRESULT CAlmireModule::ReadNvItem(USHORT item, LONG, BYTE* buffer, USHORT* status)
{
    if (buffer == nullptr || status == nullptr) {
        return E_POINTER;
    }
    std::vector<uint8_t> request = {P::commandNvRead, 0, 0};
    P::putUint16(&request[1], item);
    std::vector<uint8_t> response;
    const HRESULT hr = exchange(request, packetKindDiagnostic, requestTimeoutMs, response);
    if (FAILED(hr)) {
        return hr;
    }
    // Command, item and status take 1 + 2 + 2 = 5 bytes, then comes the item's data. The item
    // number is compared so that an answer about another item is not taken for this one.
    if (response.size() != 5 + P::nvItemSize || P::getUint16(&response[1]) != item) {
        return E_UNEXPECTED;
    }
    *status = P::getUint16(&response[3]);
    std::memcpy(buffer, &response[5], P::nvItemSize);
    return S_OK;
}

// Reads the list page by page, each request naming the index to go on from. With 5 items in pages
// of 3, it asks from 0, then from 3, and returns S_OK. With a capacity of 4 it takes one item of
// the second page and returns S_FALSE, as it does for a capacity of 0 when the phone lists items.
HRESULT CAlmireModule::ListNvItems(ULONG capacity, USHORT* items, ULONG* count)
{
    if (count == nullptr || (items == nullptr && capacity > 0)) {
        return E_POINTER;
    }
    *count = 0;
    ULONG total = 0;
    do {
        std::vector<uint8_t> request = {P::commandNvList, 0, 0};
        P::putUint16(&request[1], static_cast<uint16_t>(*count));
        std::vector<uint8_t> response;
        const HRESULT hr = exchange(request, packetKindDiagnostic, requestTimeoutMs, response);
        if (FAILED(hr)) {
            return hr;
        }
        // The first test must stay first: response[3], the number of items in this page, exists
        // only from four bytes on.
        if (response.size() < 4 || response.size() != 4 + 2u * response[3]) {
            return E_UNEXPECTED;
        }
        total = P::getUint16(&response[1]);
        const ULONG got = response[3];
        // An empty page would also leave *count as it is, and the loop would send the same request
        // for ever.
        if (got == 0 && *count < total) {
            return E_UNEXPECTED; // the phone holds more than it lists
        }
        for (ULONG i = 0; i < got && *count < capacity; ++i) {
            items[(*count)++] = P::getUint16(&response[4 + 2 * i]);
        }
        if (*count == capacity) {
            break;
        }
    } while (*count < total);
    return total > *count ? S_FALSE : S_OK;
}

HRESULT CAlmireModule::WriteNvItem(USHORT item, BSTR code, const BYTE* buffer, USHORT* status)
{
    if (buffer == nullptr || status == nullptr) {
        return E_POINTER;
    }
    const size_t codeLength = code != nullptr ? SysStringLen(code) : 0;
    if (codeLength != P::nvCodeSize) {
        return E_INVALIDARG;
    }
    std::vector<uint8_t> request = {P::commandNvWrite, 0, 0};
    P::putUint16(&request[1], item);
    for (size_t i = 0; i < codeLength; ++i) {
        // Each character goes out as one byte. Without this check 0x0131 would be cut to 0x31 and
        // pass as the digit 1.
        if (code[i] > 0x7F) {
            return E_INVALIDARG;
        }
        request.push_back(static_cast<uint8_t>(code[i]));
    }
    request.insert(request.end(), buffer, buffer + P::nvItemSize);
    std::vector<uint8_t> response;
    const HRESULT hr = exchange(request, packetKindDiagnostic, requestTimeoutMs, response);
    if (FAILED(hr)) {
        return hr;
    }
    // A write is answered without data, so five bytes are all. S_OK says only that the phone
    // answered; whether it took the item is in *status.
    if (response.size() != 5 || P::getUint16(&response[1]) != item) {
        return E_UNEXPECTED;
    }
    *status = P::getUint16(&response[3]);
    return S_OK;
}

HRESULT CDownloadModule::ResetPhone(USHORT value)
{
    std::vector<uint8_t> request = {P::commandReset, 0, 0};
    P::putUint16(&request[1], value);
    std::vector<uint8_t> response;
    const HRESULT hr = exchange(request, packetKindDownload, requestTimeoutMs, response);
    if (FAILED(hr)) {
        return hr;
    }
    if (response.size() != 2 || response[1] > 1) {
        return E_UNEXPECTED;
    }
    // 1 is the phone's refusal of the value, kept apart from an answer of the wrong shape.
    return response[1] == 0 ? S_OK : E_INVALIDARG;
}

HRESULT CStreamingDownloadModule::Finish()
{
    std::vector<uint8_t> response;
    const HRESULT hr = exchange({P::commandFinish}, packetKindDownload, requestTimeoutMs, response);
    if (FAILED(hr)) {
        return hr;
    }
    return response.size() == 2 && response[1] == 0 ? S_OK : E_UNEXPECTED;
}

HRESULT CStreamingDownloadModule::SendImageBlock(LONG kind, ULONG offset, ULONG length, const BYTE* data,
                                                 USHORT* status)
{
    if (status == nullptr || (data == nullptr && length > 0)) {
        return E_POINTER;
    }
    // The kind travels in one byte, and the length is bounded before it sizes the request.
    if (kind < 0 || kind > 0xFF || length > ImageBlockMaxSize) {
        return E_INVALIDARG;
    }
    // Command, kind, offset, then the block: sized once and filled in place.
    std::vector<uint8_t> request(6 + size_t(length));
    request[0] = P::commandImageBlock;
    request[1] = static_cast<uint8_t>(kind);
    P::putUint32(&request[2], offset);
    // With an empty block the request ends at byte 5, so there is no request[6] to point at, and
    // `data` may be null.
    if (length > 0) {
        std::memcpy(&request[6], data, length);
    }
    std::vector<uint8_t> response;
    const HRESULT hr = exchange(request, packetKindDownload, requestTimeoutMs, response);
    if (FAILED(hr)) {
        return hr;
    }
    if (response.size() != 2) {
        return E_UNEXPECTED;
    }
    *status = response[1];
    return S_OK;
}

} // namespace Zelk::Outside
