/*
 * Write settles where the region starts, checks it against the device size and lets CopyData move
 * zeros from a CZeroReadAccess to the destination. The size checks come before the copy, so a
 * refused region has had nothing written by this call. Only a complete transfer reports its digest
 * and advances the overall step.
 */
#include "ZeroPartition.h"

#include "BuildParamsBase.h"
#include "CopyData.h"
#include "Md5Context.h"
#include "ZeroReadAccess.h"

#include "Xtl/Format.h"

bool CZeroPartition::Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
                           int32_t)
{
    const int64_t deviceSize = context.GetDeviceSize();
    // A negative size becomes 0, as a plain cast would turn it into a huge device.
    const uint64_t device = deviceSize > 0 ? uint64_t(deviceSize) : 0;
    Lang::String line;
    uint64_t start = uint64_t(offset);
    if (m_fromEnd) {
        // Widened before multiplying, so the product does not wrap at 32 bits: 33 sectors of 512
        // bytes give 16896. The offset argument plays no part in this branch.
        const uint64_t fromEnd = uint64_t(context.GetSectorSize()) * m_sectorCount;
        // Without this check the subtraction below could wrap to a huge start.
        if (device < fromEnd) {
            context.ReportText(Xtl::format(u"Writing zeros: device too small (0x%016I64x bytes < NUM_DISK_SECTORS-%u)",
                                           device, m_sectorCount));
            return false;
        }
        start = device - fromEnd;
        line = Xtl::format(u"Writing zeros to device at 0x%016I64x (NUM_DISK_SECTORS-%u)", start, m_sectorCount);
    } else {
        if (offset < 0 || uint64_t(offset) >= device) {
            context.ReportText(
                Xtl::format(u"Writing zeros: device too small (0x%016I64x bytes < 0x%016I64x)", device, start));
            return false;
        }
        line = Xtl::format(u"Writing zeros to device at 0x%016I64x", start);
    }
    // The whole region, padded to whole sectors, must lie within the device.
    const uint64_t count = length > 0 ? uint64_t(length) : 0;
    uint64_t end = 0;
    // An end equal to the device size is allowed. When RegionEnd gives no end, the report shows
    // UINT64_MAX instead.
    if (!RegionEnd(start, count, end) || end > device) {
        context.ReportText(Xtl::format(u"Writing zeros: device too small (0x%016I64x bytes < 0x%016I64x)", device,
                                       RegionEnd(start, count, end) ? end : UINT64_MAX));
        return false;
    }
    context.ReportText(line);

    CZeroReadAccess zeros(count);
    Md5Context md5;
    const CopyResult copied = CopyData(zeros, destination, context, md5, count, start, 0);
    if (copied == CopyResult::Cancelled) {
        context.ReportText(u"Zeros write cancelled");
        return false;
    }
    if (copied != CopyResult::Complete) {
        context.ReportError(
            Xtl::format(u"Failed during write of zeros length %I64u to offset 0x%016I64x", count, start));
        return false;
    }
    context.ReportText(u"Zeros write complete");
    context.ReportMd5(md5.Final());
    context.StepOverall();
    return true;
}
