// A phone component stand-in for the exchange's tests: it answers ITovikComponent (so that the
// Global Interface Table can hold it), IPacketTransport and ISupportErrorInfo, records every
// argument of each send, and answers the next send from its script. It lives on the test's
// stack; the count starts at 1 for the test's own reference.
#pragma once

#include "com/ErrorInfo.h"
#include "com/OwnedBstr.h"
#include "contract/PhoneInterfaces.h"
#include "contract/interfaces/tests/Stubs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace ZelkTest {

struct SentPacket {
    std::vector<BYTE> request;
    LONG kind = 0;
    LONG reserved = -1;
    ULONG timeoutMs = 0;
    ULONG responseRoom = 0; // *responseLength going in
};

class ScriptedTransport : public ContractStubs::ComponentMethods,
                          public ContractStubs::PacketTransportMethods,
                          public ISupportErrorInfo {
public:
    // What the next send answers: hr, the response bytes (copied into the buffer, at most its
    // room) and the length reported (the bytes' count unless set), and, for a failure, a
    // description set as the thread's error information.
    HRESULT answerHr = S_OK;
    std::vector<BYTE> answer;
    int64_t reportedLength = -1;
    const char16_t* errorDescription = nullptr;
    // The query for IPacketTransport: S_OK, E_NOINTERFACE or any failure to answer.
    HRESULT transportQuery = S_OK;

    std::vector<SentPacket> sent;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_ITovikComponent) {
            *object = static_cast<ITovikComponent*>(this);
        } else if (iid == IID_IPacketTransport) {
            if (FAILED(transportQuery)) {
                return transportQuery;
            }
            *object = static_cast<IPacketTransport*>(this);
        } else if (iid == IID_ISupportErrorInfo) {
            *object = static_cast<ISupportErrorInfo*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override { return --m_count; }
    ULONG count() const { return m_count; }

    HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG reserved, ULONG timeoutMs,
                       ULONG* responseLength, BYTE* response) override
    {
        sent.push_back(
            {std::vector<BYTE>(request, request + requestLength), kind, reserved, timeoutMs, *responseLength});
        if (FAILED(answerHr)) {
            if (errorDescription != nullptr) {
                Com::Ref<ICreateErrorInfo> create;
                CreateErrorInfo(&create);
                create->SetDescription(const_cast<LPOLESTR>(errorDescription));
                Com::Ref<IErrorInfo> info = Com::query<IErrorInfo>(create.get());
                SetErrorInfo(0, info.get());
            }
            return answerHr;
        }
        const size_t copied = std::min<size_t>(answer.size(), *responseLength);
        std::copy_n(answer.begin(), copied, response);
        *responseLength = reportedLength >= 0 ? static_cast<ULONG>(reportedLength) : static_cast<ULONG>(answer.size());
        return S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IPacketTransport ? S_OK : S_FALSE; }

private:
    std::atomic<ULONG> m_count{1};
};

} // namespace ZelkTest
