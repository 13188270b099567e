#include "ImageBuild.h"

#include "BatchSignals.h"
#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ExVisitor.h"
#include "FileHandleAccess.h"
#include "OutputConsole.h"
#include "OutputFile.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"

#include "win32/LastError.h"
#include "win32/PathSplit.h"

namespace {

// Parses and checks one definition file; on failure writes the exception's line and the
// option's failure line and answers false.
template<class Then>
bool parseDefinition(COutputConsole& console, const Lang::String& path, const char16_t* failureFormat, Then then)
{
    Lang::String message;
    try {
        CElemStoreRoot root;
        CParsePartitionDef walker;
        root.Parse(walker, path);
        CReportNull report;
        CElemStoreVisitorCheck check(&report);
        root.Visit(check, 0);
        then(root);
        return true;
    } catch (const CExParsePartition& failure) {
        console.Printf(u"CExParsePartition\n");
        message = failure.GetMessage();
    } catch (const CExVisitor& failure) {
        console.Printf(u"CExVisitor\n");
        message = failure.m_message;
    } catch (...) {
        console.Printf(u"exception\n");
        message = u"Unknown exception";
    }
    console.Printf(failureFormat, message);
    return false;
}

} // namespace

int RunImageBuild(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals)
{
    const Lang::String& output = line.m_f.m_value;
    const Lang::String& definition = line.m_x.m_value;
    const Lang::String patchFile = line.m_t.m_set ? line.m_t.m_value : Lang::String();
    const uint64_t diskSize = line.m_s.m_value;

    console.Printf(u"-f = %s\n", output);
    console.Printf(u"-x = %s\n", definition);
    console.Printf(u"-s = %I64u\n", diskSize);
    console.Printf(u"-t = %s\n", patchFile);
    std::vector<Lang::String> searchPaths = line.m_p.m_set ? line.m_p.m_value : std::vector<Lang::String>();
    for (const Lang::String& folder : searchPaths)
        console.Printf(u"-p = %s\n", folder);

    switch (const OutputRefusal refusal = CheckOutputFile(output, {definition, patchFile})) {
    case OutputRefusal::none: break;
    case OutputRefusal::input: console.Printf(u"-f : output file is also an input file\n"); return 1;
    case OutputRefusal::blockDevice:
    case OutputRefusal::characterDevice: console.Printf(u"-f : %s is a device, not an image file\n", output); return 1;
    default: console.Printf(u"-f : %s is %s, not an image file\n", output, OutputKindText(refusal)); return 1;
    }
    if (signals.Recorded())
        return 1;

    console.Printf(u"-f : Beginning image build...\n");
    console.Printf(u"-x : Parsing partition description file...\n");
    std::vector<std::unique_ptr<CPhysicalPartition>> plan;
    if (!parseDefinition(console, definition, u"-x : error parsing partition description file: %s\n",
                         [&](CElemStoreRoot& root) { root.Build(plan); }))
        return 1;
    console.Printf(u"-x : XML parse complete\n");
    if (signals.Recorded())
        return 1;

    const platform::PathParts parts = platform::splitPath(definition);
    Lang::String definitionFolder = platform::makePath(parts.drive, parts.folder, u"", u"");
    if (!definitionFolder.empty())
        definitionFolder = WithFolderSeparator(definitionFolder);
    searchPaths.push_back(definitionFolder);

    if (plan.empty()) {
        console.Printf(u"-x : could not locate physical partition in XML document\n");
        return 1;
    }
    CPhysicalPartition& partition = *plan.front();

    if (line.m_t.m_set) {
        console.Printf(u"-t : Parsing patch file...\n");
        if (!parseDefinition(console, patchFile, u"-t : error parsing patch file: %s\n",
                             [&](CElemStoreRoot& root) { root.Patch(partition); }))
            return 1;
        console.Printf(u"-t : XML parse complete\n");
        if (signals.Recorded())
            return 1;
    }

    CBatchCopyParams context(searchPaths, &console, int64_t(diskSize), signals);
    const uint32_t diskSectors = uint32_t(diskSize / 512);
    partition.FitLastPartition(diskSectors);
    partition.SetExtendedSize(diskSectors);
    partition.LinkExtendedTables();
    if (signals.Recorded())
        return 1;

    CFileHandleAccess file;
    if (!file.Open(output, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED)) {
        console.Printf(u"-f : output file open failed with last error %u\n", uint32_t(GetLastError()));
        return 1;
    }
    console.Printf(u"-f : writing output file\n");
    bool written = false;
    try {
        written = partition.Write(file, context);
    } catch (...) {
        console.Printf(u"-f : unexpected exception while writing output file\n");
    }
    file.Close();
    if (!written || signals.Recorded())
        return 1;
    console.Printf(u"-f : operation completed\n");
    return 0;
}
