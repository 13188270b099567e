// The interfaces of the outside phone component and its modules besides ITovikPhone and
// ITovikPhoneModule. Only the methods this system calls are named; the slots before them are
// placeholders (Placeholders.h), so that the named ones keep their numbers.
#pragma once

#include "contract/Placeholders.h"
#include "contract/TovikServerLib.h"

// Method 4 sends one request packet and waits up to timeoutMs for its response: request holds
// requestLength bytes; response has room for *responseLength bytes going in, and
// *responseLength says how many came back. kind is 1 (diagnostic) or 5 (download).
struct IPacketTransport : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_3(ZELK_CONTRACT_PLACEHOLDER)
    virtual HRESULT SendPacket(ULONG requestLength, const BYTE* request, LONG kind, LONG reserved, ULONG timeoutMs,
                               ULONG* responseLength, BYTE* response) = 0;

protected:
    ~IPacketTransport() = default;
};
inline constexpr IID IID_IPacketTransport = Com::guidFromText("{73E7047B-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IPacketTransport, IID_IPacketTransport);

#define ZELK_RPC_IPACKETTRANSPORT(M)                                                                                   \
    ZELK_CONTRACT_PLACEHOLDERS_1_3(M)                                                                                  \
    M(SendPacket, In<ULONG>, InArray<BYTE, SizeFrom<0>>, In<LONG>, In<LONG>, In<ULONG>, InOut<ULONG>,                  \
      OutArray<BYTE, SizeFrom<5>, LengthFrom<5>>)
ZELK_RPC_INTERFACE(IPacketTransport, ZELK_RPC_IPACKETTRANSPORT);

// Method 34: the phone's trace category, set with its port's.
struct IPhoneTraceSettings : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_CONTRACT_PLACEHOLDER, 3)
    virtual HRESULT put_TraceCategory(LONG newVal) = 0;

protected:
    ~IPhoneTraceSettings() = default;
};
inline constexpr IID IID_IPhoneTraceSettings = Com::guidFromText("{DB01F482-326D-48FB-8DB1-0FE1AE2A15C5}");
ZELK_INTERFACE_ID(IPhoneTraceSettings, IID_IPhoneTraceSettings);

#define ZELK_RPC_IPHONETRACESETTINGS(M)                                                                                \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 1)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 2)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(M, 3) M(put_TraceCategory, In<LONG>)
ZELK_RPC_INTERFACE(IPhoneTraceSettings, ZELK_RPC_IPHONETRACESETTINGS);

// Method 35 (slot 37): the phone's 16-bit device id.
struct ITovikPhoneIdentity : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_9(ZELK_CONTRACT_PLACEHOLDER)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 1)
    ZELK_CONTRACT_PLACEHOLDERS_TENS(ZELK_CONTRACT_PLACEHOLDER, 2)
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(ZELK_CONTRACT_PLACEHOLDER, 3)
    ZELK_CONTRACT_PLACEHOLDER(Placeholder34)
    virtual HRESULT DeviceId(SHORT* pId) = 0;

protected:
    ~ITovikPhoneIdentity() = default;
};
inline constexpr IID IID_ITovikPhoneIdentity = Com::guidFromText("{CB36E23E-FD49-494B-8CBB-268A6B67FEE3}");
ZELK_INTERFACE_ID(ITovikPhoneIdentity, IID_ITovikPhoneIdentity);

#define ZELK_RPC_ITOVIKPHONEIDENTITY(M)                                                                                \
    ZELK_CONTRACT_PLACEHOLDERS_1_9(M)                                                                                  \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 1)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_TENS(M, 2)                                                                              \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(M, 3) M(Placeholder34) M(DeviceId, Out<SHORT>)
ZELK_RPC_INTERFACE(ITovikPhoneIdentity, ZELK_RPC_ITOVIKPHONEIDENTITY);

// The phone's NV items (module pmAlmire). Method 8 (slot 10) reads one item into a 128-byte
// buffer; status 0 means it was read.
struct ITovikAlmireModule : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_7(ZELK_CONTRACT_PLACEHOLDER)
    virtual HRESULT ReadNvItem(USHORT item, LONG reserved, BYTE* buffer, USHORT* status) = 0;

protected:
    ~ITovikAlmireModule() = default;
};
inline constexpr IID IID_ITovikAlmireModule = Com::guidFromText("{73E704A3-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikAlmireModule, IID_ITovikAlmireModule);

// The size of ReadNvItem's buffer.
inline constexpr ULONG NvItemBufferSize = 128;

#define ZELK_RPC_ITOVIKALMIREMODULE(M)                                                                                 \
    ZELK_CONTRACT_PLACEHOLDERS_1_7(M)                                                                                  \
    M(ReadNvItem, In<USHORT>, In<LONG>, InOutArray<BYTE, Fixed<NvItemBufferSize>>, Out<USHORT>)
ZELK_RPC_INTERFACE(ITovikAlmireModule, ZELK_RPC_ITOVIKALMIREMODULE);

// The streaming-download module (pmStreamingDownload). Method 6 (slot 8) ends the download.
struct ITovikStreamingDownloadModule : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_5(ZELK_CONTRACT_PLACEHOLDER)
    virtual HRESULT Finish() = 0;

protected:
    ~ITovikStreamingDownloadModule() = default;
};
inline constexpr IID IID_ITovikStreamingDownloadModule = Com::guidFromText("{73E704A0-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(ITovikStreamingDownloadModule, IID_ITovikStreamingDownloadModule);

#define ZELK_RPC_ITOVIKSTREAMINGDOWNLOADMODULE(M) ZELK_CONTRACT_PLACEHOLDERS_1_5(M) M(Finish)
ZELK_RPC_INTERFACE(ITovikStreamingDownloadModule, ZELK_RPC_ITOVIKSTREAMINGDOWNLOADMODULE);

// The download module (pmKessory). Method 6 (slot 8) resets a phone that is in download mode.
struct IDownloadModule : IUnknown {
    ZELK_CONTRACT_PLACEHOLDERS_1_5(ZELK_CONTRACT_PLACEHOLDER)
    virtual HRESULT ResetPhone(USHORT value) = 0;

protected:
    ~IDownloadModule() = default;
};
inline constexpr IID IID_IDownloadModule = Com::guidFromText("{73E7049F-EED3-11D3-A096-00805F9B0C38}");
ZELK_INTERFACE_ID(IDownloadModule, IID_IDownloadModule);

#define ZELK_RPC_IDOWNLOADMODULE(M) ZELK_CONTRACT_PLACEHOLDERS_1_5(M) M(ResetPhone, In<USHORT>)
ZELK_RPC_INTERFACE(IDownloadModule, ZELK_RPC_IDOWNLOADMODULE);
