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

// Ours, on the NV module (pmAlmire) beside ITovikAlmireModule: what the download agent's backup
// and restore need besides reading one item.
// ListNvItems writes the ids of the items the phone holds, in ascending order, up to capacity of
// them, and *count how many it wrote; S_FALSE when the phone holds more than capacity.
// WriteNvItem writes one item (NvItemBufferSize bytes) under the phone's programming code (six
// digits); *status is 0 when it was written, NvStatusBadCode when the phone refused the code,
// another value when it refused the item.
struct ITovikNvItems : IUnknown {
    virtual HRESULT ListNvItems(ULONG capacity, USHORT* items, ULONG* count) = 0;
    virtual HRESULT WriteNvItem(USHORT item, BSTR code, const BYTE* buffer, USHORT* status) = 0;

protected:
    ~ITovikNvItems() = default;
};
inline constexpr IID IID_ITovikNvItems = Com::guidFromText("{73160782-4C0D-4088-9E72-F09AC1A820A0}");
ZELK_INTERFACE_ID(ITovikNvItems, IID_ITovikNvItems);

// The status of an NV request: read or written; the item is not active on the phone; the
// programming code was refused.
inline constexpr USHORT NvStatusDone = 0;
inline constexpr USHORT NvStatusInactive = 5;
inline constexpr USHORT NvStatusBadCode = 6;

#define ZELK_RPC_ITOVIKNVITEMS(M)                                                                                      \
    M(ListNvItems, In<ULONG>, OutArray<USHORT, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)                                \
    M(WriteNvItem, In<USHORT>, In<BSTR>, InArray<BYTE, Fixed<NvItemBufferSize>>, Out<USHORT>)
ZELK_RPC_INTERFACE(ITovikNvItems, ZELK_RPC_ITOVIKNVITEMS);

// Ours, on the streaming-download module (pmStreamingDownload) beside
// ITovikStreamingDownloadModule: sends the images of a download to a phone in download mode.
// An image goes as blocks in order: offset 0 begins a new image of that kind (17 flash
// programmer, 19 boot image), each further block continues it at the offset where the last one
// ended. *status is 0 when the phone took the block, another value when it refused it.
struct ITovikImageTransfer : IUnknown {
    virtual HRESULT SendImageBlock(LONG kind, ULONG offset, ULONG length, const BYTE* data, USHORT* status) = 0;

protected:
    ~ITovikImageTransfer() = default;
};
inline constexpr IID IID_ITovikImageTransfer = Com::guidFromText("{A621574A-8EA2-4CE5-9EC0-60EECE91CD58}");
ZELK_INTERFACE_ID(ITovikImageTransfer, IID_ITovikImageTransfer);

// The largest block that SendImageBlock takes.
inline constexpr ULONG ImageBlockMaxSize = 4096;

#define ZELK_RPC_ITOVIKIMAGETRANSFER(M)                                                                                \
    M(SendImageBlock, In<LONG>, In<ULONG>, In<ULONG>, InArray<BYTE, SizeFrom<2>>, Out<USHORT>)
ZELK_RPC_INTERFACE(ITovikImageTransfer, ZELK_RPC_ITOVIKIMAGETRANSFER);
