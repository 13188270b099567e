// Stand-ins for the server's side of the ports: a component registry with its port
// configuration (ports with ids, names, labels, states and phones), and a phone that records
// its mode puts and the packets sent to it. Each lives on the test's stack (its counts do not
// end it) and records its calls as texts.
#pragma once

#include "contract/PhoneInterfaces.h"
#include "contract/TovikServerLib.h"
#include "contract/interfaces/tests/Stubs.h"

#include "com/Ref.h"
#include "win32/text/Utf8.h"

#include <string>
#include <vector>

namespace EmmcFlashTest {

// A phone of the outside phone component: its mode, the answers of its calls, and what it got.
class FakeDownloadPhone : public ContractStubs::PhoneMethods, public IPacketTransport {
public:
    // Starts in diagnostic mode. Two calls change it: a put_PhoneMode that succeeds, and a
    // one-byte packet 0x3A that SendPacket answers with success.
    enPhoneMode mode = modeDiagnostic;
    // A failing value makes put_PhoneMode record the call but leave the mode as it was.
    HRESULT putResult = S_OK;
    HRESULT sendResult = S_OK;
    // When false, QueryInterface answers E_NOINTERFACE for IPacketTransport, so a test can present
    // a phone that takes mode puts but no packets.
    bool offersTransport = true;
    std::vector<std::string> calls;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Both bases lead to IUnknown, so the cast has to name one of them. IUnknown and
        // ITovikPhone give the same pointer, which keeps one COM identity. No reference is added
        // here because the counts are constants.
        if (iid == IID_IUnknown || iid == IID_ITovikPhone) {
            *object = static_cast<ITovikPhone*>(this);
        } else if (iid == IID_IPacketTransport && offersTransport) {
            *object = static_cast<IPacketTransport*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The constant answers never reach zero, so a caller's Release cannot delete an object that
    // lives on the stack.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        *value = mode;
        return S_OK;
    }
    HRESULT put_PhoneMode(enPhoneMode value) override
    {
        // Recorded before the result is looked at, so refused puts show up in the calls too. The
        // mode is written as its number.
        calls.push_back("put_PhoneMode " + std::to_string(value));
        if (SUCCEEDED(putResult)) {
            mode = value;
        }
        return putResult;
    }
    // Records the request and answers sendResult. The response buffer is not written and the
    // response length is left as the caller set it.
    HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG reserved, ULONG timeoutMs,
                       ULONG* responseLength, BYTE*) override
    {
        std::string bytes;
        for (ULONG i = 0; i < requestLength; ++i) {
            // Two digits and the closing NUL need three of the four characters; a byte 0x0A
            // becomes "0A".
            char hex[4];
            snprintf(hex, sizeof hex, "%02X", request[i]);
            bytes += hex;
        }
        // The order is length, bytes, kind, reserved, timeout, response length. The last is read
        // through the pointer, so a caller must pass a valid one. Byte 0x3A with kind 1, reserved
        // 0, timeout 1000 and a response length of 16 gives "SendPacket 1 3A 1 0 1000 16".
        calls.push_back("SendPacket " + std::to_string(requestLength) + " " + bytes + " " + std::to_string(kind) + " " +
                        std::to_string(reserved) + " " + std::to_string(timeoutMs) + " " +
                        std::to_string(*responseLength));
        // The length is tested before the first byte is read, so an empty request is never
        // dereferenced. A failing sendResult leaves the mode alone.
        if (SUCCEEDED(sendResult) && requestLength == 1 && request[0] == 0x3A) {
            mode = modeDownload;
        }
        return sendResult;
    }
    // The placeholders before SendPacket.
    HRESULT Placeholder1() override { return E_NOTIMPL; }
    HRESULT Placeholder2() override { return E_NOTIMPL; }
    HRESULT Placeholder3() override { return E_NOTIMPL; }
};

// One row of the fake port configuration. The phone is a plain pointer that is not owned, so it
// must outlive the registry's use; null stands for a port without a phone.
struct FakePort {
    SHORT id;
    std::u16string name;
    std::u16string label;
    enPortConfigStatus status = portConfigRunning;
    ITovikPhone* phone = nullptr;
};

// The component registry with its port configuration.
class FakeRegistry final : public ContractStubs::ResourcesMethods, public ITovikPortConfig {
public:
    std::vector<FakePort> ports;
    // A failing value makes GetPhoneByPortId return it for every id, with a null phone.
    HRESULT phoneLookupResult = S_OK;
    std::vector<std::string> calls;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikResources) {
            *object = static_cast<ITovikResources*>(this);
        } else if (iid == IID_ITovikPortConfig) {
            *object = static_cast<ITovikPortConfig*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Searches in order, so the first of two ports with the same id wins. The pointer leads into
    // the vector and is invalid once ports grows or is reassigned.
    const FakePort* find(SHORT id) const
    {
        for (const FakePort& port : ports) {
            if (port.id == id) {
                return &port;
            }
        }
        return nullptr;
    }

    // ITovikResources
    HRESULT GetITovikPortConfig(ITovikPortConfig** config) override
    {
        *config = this;
        return S_OK;
    }
    HRESULT GetPhoneByPortId(SHORT id, ITovikPhone** phone) override
    {
        calls.push_back("GetPhoneByPortId " + std::to_string(id));
        *phone = nullptr;
        // A failed lookup and a missing phone are different answers: the first returns the failure
        // code, the second S_OK with a null phone.
        if (FAILED(phoneLookupResult)) {
            return phoneLookupResult;
        }
        // An unknown id and a port without a phone both keep the null set above. The pointer goes
        // out without an AddRef, which suits the fake phone with its constant counts.
        if (const FakePort* port = find(id); port && port->phone) {
            *phone = port->phone;
        }
        return S_OK;
    }

    // ITovikPortConfig
    HRESULT Add(BSTR, BSTR, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT GetPortIds(IEnumTovikHandles** handles, SHORT* count) override
    {
        // The new list starts with a count of one, and that reference passes to the caller, whose
        // Release deletes it. The ids are copied, so later changes to ports do not reach a list
        // already handed out.
        auto* ids = new Ids;
        for (const FakePort& port : ports) {
            ids->ids.push_back(port.id);
        }
        *handles = ids;
        *count = static_cast<SHORT>(ports.size());
        return S_OK;
    }
    HRESULT GetPortNames(enPortStateType, IEnumTovikNames**) override { return E_NOTIMPL; }
    HRESULT GetPortClassName(SHORT, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetPortLabel(SHORT id, BSTR* label) override
    {
        // An unknown id gives a null text and E_INVALIDARG. Otherwise the caller owns the BSTR and
        // frees it with SysFreeString.
        const FakePort* port = find(id);
        *label = port ? SysAllocString(port->label.c_str()) : nullptr;
        return port ? S_OK : E_INVALIDARG;
    }
    HRESULT GetPortName(SHORT id, BSTR* name) override
    {
        const FakePort* port = find(id);
        *name = port ? SysAllocString(port->name.c_str()) : nullptr;
        return port ? S_OK : E_INVALIDARG;
    }
    HRESULT GetPortRate(SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT GetPortIdByPortName(BSTR, SHORT*) override { return E_NOTIMPL; }
    HRESULT Remove(SHORT) override { return E_NOTIMPL; }
    HRESULT Enable(SHORT) override { return E_NOTIMPL; }
    HRESULT Disable(SHORT) override { return E_NOTIMPL; }
    HRESULT SetPortRate(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT SetPortLabel(SHORT, BSTR) override { return E_NOTIMPL; }
    HRESULT StartPort(SHORT) override { return E_NOTIMPL; }
    HRESULT StopPort(SHORT) override { return E_NOTIMPL; }
    HRESULT get_Count(SHORT* count) override
    {
        *count = static_cast<SHORT>(ports.size());
        return S_OK;
    }
    HRESULT get_status(SHORT id, enPortConfigStatus* status) override
    {
        const FakePort* port = find(id);
        *status = port ? port->status : portConfigNone;
        return port ? S_OK : E_INVALIDARG;
    }

private:
    // The port ids, counted on their own.
    struct Ids final : IEnumTovikHandles {
        std::vector<SHORT> ids;
        size_t next = 0;
        // Unlike the fakes around it, this object is on the heap and its count is real.
        ULONG count = 1;
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            if (iid == IID_IUnknown || iid == IID_IEnumTovikHandles) {
                *object = this;
                AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return ++count; }
        ULONG Release() override
        {
            // The new count is kept in a local because the member is gone after delete.
            const ULONG left = --count;
            if (left == 0) {
                delete this;
            }
            return left;
        }
        HRESULT Next(ULONG wanted, SHORT* out, ULONG* fetched) override
        {
            // Copies up to the wanted number and moves on. With three ids and two wanted, the
            // first call gives two and S_OK, the second one and S_FALSE, the third none and
            // S_FALSE.
            ULONG n = 0;
            while (n < wanted && next < ids.size()) {
                out[n++] = ids[next++];
            }
            if (fetched) {
                *fetched = n;
            }
            return n == wanted ? S_OK : S_FALSE;
        }
        HRESULT Skip(ULONG n) override
        {
            // The position stops at the end: with three ids and next at 2, skipping 5 leaves 3,
            // and Next then finds nothing.
            next = std::min(ids.size(), next + n);
            return S_OK;
        }
        HRESULT Reset() override
        {
            next = 0;
            return S_OK;
        }
        HRESULT Clone(IEnumTovikHandles**) override { return E_NOTIMPL; }
    };
};

} // namespace EmmcFlashTest
