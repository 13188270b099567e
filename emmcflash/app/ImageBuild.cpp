#include "ImageBuild.h"

#include "BatchSignals.h"
#include "ElemStoreRoot.h"
#include "ElemStoreVisitorCheck.h"
#include "ExParsePartition.h"
#include "ExVisitor.h"
#include "FileHandleAccess.h"
#include "ImageOutput.h"
#include "OutputConsole.h"
#include "OutputFile.h"
#include "ParsePartitionDef.h"
#include "PhysicalPartition.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/files/PathSplit.h"

namespace {

// Says why a definition file does not open, before the parser's own lines about it.
void reportUnreadable(COutputConsole& console, const char16_t* option, const Lang::String& path)
{
    if (const platform::UniqueHandle file(
            platform::openRegularFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
        file) {
        return;
    }
    const DWORD error = GetLastError();
    const EntryKind kind = KindOf(path);
    if (kind == EntryKind::missing || kind == EntryKind::regular) {
        console.PrintfWhole(u"%s : %s: %s\n", option, path, ErrorWords(error));
    } else {
        console.PrintfWhole(u"%s : %s is %s, not an XML file\n", option, path, KindText(kind));
    }
}

// Parses and checks one definition file; on failure writes the exception's line and the
// option's failure line and answers false.
template<class Then>
bool parseDefinition(COutputConsole& console, const char16_t* option, const Lang::String& path,
                     const char16_t* failureFormat, Then then)
{
    reportUnreadable(console, option, path);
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

// A signal before the image's file was opened: nothing was made.
int cancelledBeforeOutput(COutputConsole& console, const BatchSignals& signals, const Lang::String& output)
{
    console.PrintfWhole(u"-f : the build was cancelled by %s before its image was begun; %s was not touched\n",
                        BatchSignals::Name(signals.Recorded()), output);
    return 1;
}

// Echoes the options the build runs with, and says which -p folders are left out.
void echoBuildOptions(const CAppCmdLine& line, COutputConsole& console, const Lang::String& patchFile)
{
    console.Printf(u"-f = %s\n", line.m_f.m_value);
    console.Printf(u"-x = %s\n", line.m_x.m_value);
    console.Printf(u"-s = %I64u\n", line.m_s.m_value);
    console.Printf(u"-t = %s\n", patchFile);
    if (line.m_p.m_set) {
        for (const Lang::String& folder : line.m_p.m_value) {
            console.Printf(u"-p = %s\n", folder);
        }
    }
    // A folder that does not exist is left out (and with it the option, when its last list
    // held one): said, so that a mistyped folder is not taken for a missing file later.
    for (const Lang::String& refused : line.m_p.m_refused) {
        console.PrintfWhole(line.m_p.m_set ? u"-p : %s is not an existing folder; it is left out\n"
                                           : u"-p : %s is not an existing folder; no -p folder is searched\n",
                            refused);
    }
}

// Whether the output may not be written (a definition file, a device, a folder...): said.
bool outputRefused(COutputConsole& console, const Lang::String& output, const std::vector<Lang::String>& definitions)
{
    size_t which = 0;
    switch (const OutputRefusal refusal = CheckOutputFile(output, definitions, &which)) {
    case OutputRefusal::none: return false;
    case OutputRefusal::input: console.PrintfWhole(u"-f : %s\n", OutputIsInputText(output, definitions[which])); break;
    case OutputRefusal::blockDevice:
    case OutputRefusal::characterDevice:
        console.PrintfWhole(u"-f : %s is a device, not an image file\n", output);
        break;
    default: console.PrintfWhole(u"-f : %s is %s, not an image file\n", output, OutputKindText(refusal)); break;
    }
    return true;
}

// The folder of the definition file (with its separator), searched after the -p folders.
Lang::String definitionFolderOf(const Lang::String& definition)
{
    const platform::PathParts parts = platform::splitPath(definition);
    Lang::String folder = platform::makePath(parts.drive, parts.folder, u"", u"");
    if (!folder.empty()) {
        folder = WithFolderSeparator(folder);
    }
    return folder;
}

// The partition plan's sizes fitted to a disk of diskSize bytes.
void fitPlanToDisk(CPhysicalPartition& partition, uint64_t diskSize)
{
    const uint32_t diskSectors = uint32_t(diskSize / 512);
    partition.FitLastPartition(diskSectors);
    partition.SetExtendedSize(diskSectors);
    partition.LinkExtendedTables();
}

void sayImageNotWritten(COutputConsole& console, const CImageOutput& image, const Lang::String& output)
{
    console.PrintfWhole(image.MadeNew() ? u"-f : image not written; no %s was made\n"
                                        : u"-f : image not written; %s is left as it was\n",
                        output);
}

// Writes the image of the plan. It goes into a temporary file beside the output and takes the
// output's place only when it is whole: a failed or cancelled build leaves an earlier file of
// that name as it was, and no part of an image.
int writeImageInPlaceOfOutput(CPhysicalPartition& partition, CBatchCopyParams& context, COutputConsole& console,
                              const BatchSignals& signals, const Lang::String& output)
{
    CImageOutput image(output);
    if (const DWORD error = image.Open()) {
        console.Printf(u"-f : output file open failed with last error %u\n", uint32_t(error));
        console.PrintfWhole(u"-f : %s: %s\n", output, ErrorWords(error));
        return 1;
    }
    console.Printf(u"-f : writing output file\n");
    bool written = false;
    try {
        written = partition.Write(image.Data(), context);
    } catch (...) {
        console.Printf(u"-f : unexpected exception while writing output file\n");
    }
    const int beforeCommit = signals.Recorded();
    if (!written || beforeCommit) {
        if (beforeCommit) {
            console.PrintfWhole(u"-f : the build was cancelled by %s\n", BatchSignals::Name(beforeCommit));
        }
        sayImageNotWritten(console, image, output);
        return 1;
    }
    // Once the image begins to take the output's place, it is let finish: a signal now is
    // recorded, and said after the outcome.
    if (const DWORD error = image.Commit(); error != ERROR_SUCCESS) {
        console.PrintfWhole(u"-f : the image could not take the place of %s: %s\n", output, ErrorWords(error));
        sayImageNotWritten(console, image, output);
        return 1;
    }
    if (const Lang::String warning = image.ModeWarning(); !warning.empty()) {
        console.Printf(u"-f : warning: %s\n", warning);
    }
    console.Printf(u"-f : operation completed\n");
    if (const int late = signals.Recorded()) {
        console.PrintfWhole(u"-f : %s came while the image was taking the place of %s, too late to stop it; the "
                            u"image is in place\n",
                            BatchSignals::Name(late), output);
    }
    return 0;
}

} // namespace

int RunImageBuild(const CAppCmdLine& line, COutputConsole& console, BatchSignals& signals)
{
    const Lang::String& output = line.m_f.m_value;
    const Lang::String& definition = line.m_x.m_value;
    const Lang::String patchFile = line.m_t.m_set ? line.m_t.m_value : Lang::String();
    const uint64_t diskSize = line.m_s.m_value;

    echoBuildOptions(line, console, patchFile);
    if (outputRefused(console, output, {definition, patchFile})) {
        return 1;
    }
    if (signals.Recorded()) {
        return cancelledBeforeOutput(console, signals, output);
    }

    console.Printf(u"-f : Beginning image build...\n");
    console.Printf(u"-x : Parsing partition description file...\n");
    std::vector<std::unique_ptr<CPhysicalPartition>> plan;
    if (!parseDefinition(console, u"-x", definition, u"-x : error parsing partition description file: %s\n",
                         [&](CElemStoreRoot& root) { root.Build(plan); })) {
        return 1;
    }
    console.Printf(u"-x : XML parse complete\n");
    if (signals.Recorded()) {
        return cancelledBeforeOutput(console, signals, output);
    }
    std::vector<Lang::String> searchPaths = line.m_p.m_set ? line.m_p.m_value : std::vector<Lang::String>();
    searchPaths.push_back(definitionFolderOf(definition));
    if (plan.empty()) {
        console.Printf(u"-x : could not locate physical partition in XML document\n");
        return 1;
    }
    CPhysicalPartition& partition = *plan.front();

    if (line.m_t.m_set) {
        console.Printf(u"-t : Parsing patch file...\n");
        if (!parseDefinition(console, u"-t", patchFile, u"-t : error parsing patch file: %s\n",
                             [&](CElemStoreRoot& root) { root.Patch(partition); })) {
            return 1;
        }
        console.Printf(u"-t : XML parse complete\n");
        if (signals.Recorded()) {
            return cancelledBeforeOutput(console, signals, output);
        }
    }

    CBatchCopyParams context(searchPaths, &console, int64_t(diskSize), signals);
    fitPlanToDisk(partition, diskSize);
    if (const Lang::String refusal = PlanFilesRefusal(partition, searchPaths, output); !refusal.empty()) {
        console.PrintfWhole(u"-f : %s\n", refusal);
        return 1;
    }
    if (signals.Recorded()) {
        return cancelledBeforeOutput(console, signals, output);
    }
    return writeImageInPlaceOfOutput(partition, context, console, signals, output);
}
