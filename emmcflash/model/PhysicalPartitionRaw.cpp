/*
 * Runs a raw plan over the device in three passes: zero-outs, programs, then device patches. One
 * tokenizer, symbol table and function table serve all of them. The patches change a few bytes of
 * a sector already on the device, so a program written after them could undo their work. The byte
 * ranges and file names of finished programs are remembered only to warn about overlaps and
 * repeats; neither stops the write.
 */
#include "PhysicalPartitionRaw.h"

#include "BuildParamsBase.h"
#include "Crc32Function.h"
#include "ParseEx.h"
#include "Tokenizer.h"

#include "Xtl/Format.h"
#include "win32/files/PathSplit.h"
#include "win32/text/NameCase.h"

#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace {

// Who wrote each byte of the device so far: disjoint regions, each with the program (its index)
// whose data it holds.
class WrittenRegions {
public:
    // Gives [begin, end) to the program; answers the earlier programs it writes over, in order.
    std::set<size_t> Add(uint64_t begin, uint64_t end, size_t program)
    {
        std::set<size_t> over;
        // An empty range leaves the map untouched, so no region of zero length gets in.
        if (begin >= end) {
            return over;
        }
        // This finds the first region starting after begin. As regions are disjoint, only the one
        // just before it can reach into the new range from the left, and the loop then starts
        // there.
        auto it = m_regions.upper_bound(begin);
        if (it != m_regions.begin() && std::prev(it)->second.end > begin) {
            --it;
        }
        while (it != m_regions.end() && it->first < end) {
            const uint64_t from = it->first;
            // Copied, because the erase below destroys the map's node while its end and program
            // are still needed.
            const Region region = it->second;
            over.insert(region.program);
            it = m_regions.erase(it);
            // What sticks out on either side stays with its old program. If program 0 holds [0,
            // 100), adding [40, 60) for program 1 leaves [0, 40) and [60, 100) to program 0.
            if (from < begin) {
                m_regions.emplace(from, Region{begin, region.program});
            }
            if (region.end > end) {
                m_regions.emplace(end, Region{region.end, region.program});
            }
        }
        m_regions.emplace(begin, Region{end, program});
        return over;
    }

private:
    struct Region {
        uint64_t end;
        size_t program;
    };
    std::map<uint64_t, Region> m_regions;
};

// A file name as the search folders find it: its name and extension, by the name case the search
// compares names with.
Lang::String FoldedFileName(const Lang::String& fileName)
{
    const platform::PathParts parts = platform::splitPath(fileName);
    return Lang::String(platform::nameKey(parts.name + parts.extension));
}

} // namespace

int32_t CPhysicalPartitionRaw::GetOperationCount()
{
    return int32_t(m_programs.size() + m_zeroOuts.size() + m_devicePatches.size() + m_filePatches.size());
}

bool CPhysicalPartitionRaw::Write(CFileHandleAccess& device, CBuildParamsBase& context)
{
    const uint32_t sectorSize = context.GetSectorSize();
    if (sectorSize == 0) {
        context.ReportError(u"Invalid sector size 0");
        return false;
    }
    if (!m_devicePatches.empty() && sectorSize != 512) {
        context.ReportError(Xtl::format(u"Device patches need 512-byte sectors (sector size %u)", sectorSize));
        return false;
    }
    try {
        // The division drops a partial last sector: 1000000 bytes at 512 per sector give 1953. A
        // sector size of 0 was refused above.
        const SymbolTable symbols{{u"NUM_DISK_SECTORS", context.GetDeviceSize() / int64_t(sectorSize)}};
        const FunctionTable functions{{u"CRC32", Crc32Function}};
        CTokenizer tokenizer;
        tokenizer.Init();
        for (const auto& zeroOut : m_zeroOuts) {
            if (!zeroOut->Write(context, device, tokenizer, symbols, functions)) {
                return false;
            }
        }
        // A later program wins where programs overlap, and a file may be written twice: both
        // are allowed, and each is said.
        WrittenRegions regions;
        std::map<Lang::String, size_t> files;
        for (size_t i = 0; i < m_programs.size(); ++i) {
            const CRawProgram& program = *m_programs[i];
            uint64_t begin = 0;
            uint64_t end = 0;
            if (!program.Write(context, device, tokenizer, symbols, functions, begin, end)) {
                return false;
            }
            // The range is entered only after the program's write succeeded, and it is the range
            // the program gave back. Indexes count from 0, the messages from 1.
            for (const size_t earlier : regions.Add(begin, end, i)) {
                context.ReportText(Xtl::format(u"Warning: program %u (%ls) writes over data of program %u (%ls); "
                                               u"the later program's data is kept",
                                               uint32_t(i + 1), program.m_fileName, uint32_t(earlier + 1),
                                               m_programs[earlier]->m_fileName));
            }
            // The first program to use a name keeps its place in the map, so a third use is also
            // reported against the first.
            const auto [first, fresh] = files.emplace(FoldedFileName(program.m_fileName), i);
            if (!fresh) {
                context.ReportText(Xtl::format(u"Warning: program %u writes file %ls, as program %u did",
                                               uint32_t(i + 1), program.m_fileName, uint32_t(first->second + 1)));
            }
        }
        for (const auto& patch : m_devicePatches) {
            if (!patch->Apply(context, device, tokenizer, symbols, functions)) {
                return false;
            }
        }
        return true;
    } catch (const ParseEx& e) {
        // Evaluate reports its own parsing errors and answers false, so this handler sees only one
        // thrown outside it.
        context.ReportError(Xtl::format(u"statement parsing error: %ls", e.GetMessage()));
        return false;
    }
}
