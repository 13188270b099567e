/*
 * Copies each listed input file to its block position inside a section of the target. For every
 * entry the file is looked up and opened, its size is read, the copy length is settled by the
 * schema, and the target region is checked against the device before the copy starts. The first
 * entry that fails ends the whole write, while files copied before it stay on the target. The
 * region and digest of an entry are recorded only after its copy completed.
 */
#include "FilePartition.h"

#include "BuildParamsBase.h"
#include "CopyData.h"
#include "FileHandleAccess.h"
#include "Md5Context.h"
#include "ReportSpaceAllocator.h"

#include "Xtl/Format.h"

#include <limits>

namespace {

constexpr uint64_t blockSize = 512;

} // namespace

// Offset 1024 with length 1000 gives 1511, cut down to 1024, so end is 2048. The value of end
// counts only when the answer is true, since an overflowing sum may still store a wrapped one.
bool RegionEnd(uint64_t offset, uint64_t length, uint64_t& end)
{
    uint64_t padded = 0;
    if (__builtin_add_overflow(length, blockSize - 1, &padded)) {
        return false;
    }
    padded -= padded % blockSize;
    return !__builtin_add_overflow(offset, padded, &end);
}

void CFilePartition::AddEntry(const Lang::String& fileName, uint32_t destinationBlock, uint32_t fileBlock)
{
    m_entries.push_back({fileName, destinationBlock, fileBlock});
}

void CFilePartition::Dump(CReportSpaceAllocator& sink, int64_t sectionOffset, int64_t sectionSize)
{
    for (const CFilePartitionEntry& entry : m_entries) {
        // The section offset is in bytes and the entry's in blocks, so the first is divided: byte
        // 1,048,576 and block 16 print as block 2064, or 0x810. The byte count is the section's,
        // the same for every entry.
        sink.ReportF(u"0x%08I64x = file start+offset [%I64u bytes], name %ls [starting block %u]",
                     uint64_t(sectionOffset) / blockSize + entry.destinationBlock, uint64_t(sectionSize),
                     entry.fileName, entry.fileBlock);
    }
}

int32_t CFilePartition::GetOperationCount()
{
    return 1;
}

bool CFilePartition::Write(CFileHandleAccess& destination, CBuildParamsBase& context, int64_t offset, int64_t length,
                           int32_t schema)
{
    for (const CFilePartitionEntry& entry : m_entries) {
        if (!WriteEntry(entry, destination, context, offset, length, schema)) {
            return false;
        }
    }
    // One step for the whole list, matching the single operation GetOperationCount announces; an
    // empty list steps as well.
    context.StepOverall();
    return true;
}

bool CFilePartition::WriteEntry(const CFilePartitionEntry& entry, CFileHandleAccess& destination,
                                CBuildParamsBase& context, int64_t offset, int64_t length, int32_t schema)
{
    // Widened before multiplying: block 8,388,608 lies at 4 GiB, which would wrap to 0 in 32 bits.
    const uint64_t destinationOffset = uint64_t(offset) + uint64_t(entry.destinationBlock) * blockSize;
    context.ReportText(
        Xtl::format(u"Writing file \"%ls\" to file partition at 0x%016I64x", entry.fileName, destinationOffset));

    CFileHandleAccess file;
    CFileHandleAccess::SearchPathOpen opened;
    if (!file.OpenOnSearchPaths(context.GetSearchPaths(), entry.fileName, GENERIC_READ, inputFileShare,
                                FILE_FLAG_OVERLAPPED, opened)) {
        const std::vector<Lang::String> folders = context.GetSearchPaths();
        // These two cases put the full reason into the error itself; other failures give a general
        // error followed by a text line with the details.
        if (!opened.ambiguous.empty() || !opened.link.empty()) {
            context.ReportError(u"Input file " + SearchFailureText(entry.fileName, folders, opened));
            return false;
        }
        context.ReportError(u"Failed to open input file");
        context.ReportText(SearchFailureText(entry.fileName, folders, opened));
        return false;
    }
    if (opened.caseDiffers) {
        context.ReportText(Xtl::format(u"Input file %ls opened as %ls, whose name differs from it only in case",
                                       entry.fileName, opened.path));
    }
    uint64_t fileSize = 0;
    if (!file.GetSize(fileSize)) {
        context.ReportError(Xtl::format(u"Failed to read file size of %ls", entry.fileName));
        return false;
    }

    const uint64_t fileOffset = uint64_t(entry.fileBlock) * blockSize;
    // Clamped to 0, because the unsigned difference would wrap to a huge length when the start
    // lies past the end.
    const uint64_t available = fileSize > fileOffset ? fileSize - fileOffset : 0;
    uint64_t copyLength = available;
    switch (schema) {
    case 2:
        // An empty file is refused here too, since offset 0 is not below size 0.
        if (fileOffset >= fileSize) {
            context.ReportError(Xtl::format(u"File %ls starting location %I64d > file size %I64d", entry.fileName,
                                            int64_t(fileOffset), int64_t(fileSize)));
            return false;
        }
        // A 10,000-byte file from block 2 has 8976 bytes left; a length of 4096 cuts the copy to
        // that, while 0 or a negative length leaves it at 8976.
        if (length > 0 && uint64_t(length) < copyLength) {
            copyLength = uint64_t(length);
        }
        break;
    case 1: {
        // The file must fit its partition from its place in it, or it runs into the next region.
        uint64_t needed = 0;
        // With 3000 bytes available at destination block 4, 3000 + 2048 = 5048 bytes are needed,
        // so a partition of 4096 is refused. A negative length counts as 0.
        if (__builtin_add_overflow(available, uint64_t(entry.destinationBlock) * blockSize, &needed) ||
            needed > uint64_t(std::max<int64_t>(length, 0))) {
            context.ReportError(
                Xtl::format(u"File %ls too large for %I64u byte partition", entry.fileName, uint64_t(length)));
            return false;
        }
        break;
    }
    default: context.ReportError(u"WriteToDevice unsupported XML schema"); return false;
    }

    const int64_t deviceSize = context.GetDeviceSize();
    uint64_t end = 0;
    // The signs are tested first because the later terms work on unsigned casts, and end is
    // compared only once RegionEnd has succeeded.
    if (offset < 0 || deviceSize < 0 || !RegionEnd(destinationOffset, copyLength, end) || end > uint64_t(deviceSize)) {
        context.ReportError(
            Xtl::format(u"File %ls does not fit the device: 0x%016I64x + %I64u bytes > 0x%016I64x bytes",
                        entry.fileName, destinationOffset, copyLength, uint64_t(deviceSize)));
        return false;
    }

    Md5Context md5;
    const CopyResult copied = CopyData(file, destination, context, md5, copyLength, destinationOffset, fileOffset);
    if (copied == CopyResult::Cancelled) {
        context.ReportText(u"File write cancelled");
        return false;
    }
    if (copied != CopyResult::Complete) {
        context.ReportError(Xtl::format(u"Failed during copy of file %ls length %I64u to offset 0x%016I64x",
                                        entry.fileName, fileSize, destinationOffset));
        return false;
    }
    // Set only after a complete copy, so a failing entry leaves the region of the one before it in
    // place.
    m_writtenOffset = destinationOffset;
    m_writtenEnd = end;
    context.ReportText(u"File write complete");
    context.ReportMd5(md5.Final());
    file.Close();
    return true;
}
