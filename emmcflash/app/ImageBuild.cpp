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

#include "win32/FileSystem.h"
#include "win32/LastError.h"
#include "win32/PathSplit.h"

#include <optional>

namespace {

// Says why a definition file does not open, before the parser's own lines about it.
void reportUnreadable(COutputConsole& console, const char16_t* option, const Lang::String& path)
{
    const HANDLE file = platform::openRegularFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return;
    }
    const DWORD error = GetLastError();
    const EntryKind kind = KindOf(path);
    if (kind == EntryKind::missing || kind == EntryKind::regular) {
        console.Printf(u"%s : %s: %s\n", option, path, ErrorWords(error));
    } else {
        console.Printf(u"%s : %s is %s, not an XML file\n", option, path, KindText(kind));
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

void refuseInput(COutputConsole& console, const Lang::String& output, const Lang::String& input)
{
    console.Printf(u"-f : output file %s is the input file %s; name another output file\n", output, input);
}

// Every file of the plan, found as the plan will find it, before the output is touched: a
// file found nowhere, or one that is the output (by device and inode, whatever the names), ends
// the job with its line.
bool checkPlanFiles(COutputConsole& console, const CPhysicalPartition& plan, const std::vector<Lang::String>& folders,
                    const Lang::String& output)
{
    platform::FileIdentity out;
    const bool outputExists = platform::fileIdentity(output, out);
    for (const Lang::String& name : plan.GetInputFiles()) {
        CFileHandleAccess file;
        CFileHandleAccess::SearchPathOpen found;
        if (!file.OpenOnSearchPaths(folders, name, GENERIC_READ, inputFileShare, FILE_FLAG_OVERLAPPED, found)) {
            console.Printf(u"-f : input file %s\n", SearchFailureText(name, folders, found));
            return false;
        }
        platform::FileIdentity in;
        if (outputExists && platform::fileIdentity(file.GetHandle(), in) && in == out) {
            refuseInput(console, output, found.path);
            return false;
        }
    }
    return true;
}

// Whether a handle and a path name one file.
bool namesHeldFile(const CFileHandleAccess& held, const Lang::String& path)
{
    platform::FileIdentity a;
    platform::FileIdentity b;
    return platform::fileIdentity(held.GetHandle(), a) && platform::fileIdentity(path, b) && a == b;
}

// The output's name held without sharing while the image is built, so that no other build
// writes that file and no device write reads it meanwhile (between processes too): the file
// there, or an empty one put there when there is none (removed again when the build fails).
class OutputClaim {
public:
    explicit OutputClaim(Lang::String target) : m_target(std::move(target)) {}
    ~OutputClaim()
    {
        // A build that did not put its image in place takes its empty file away, if it still
        // lies there.
        if (m_placeholder && !m_replaced && namesHeldFile(m_file, m_target)) {
            DeleteFileW(m_target.c_str());
        }
    }
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    // ERROR_SUCCESS once held, else the error (ERROR_SHARING_VIOLATION while another program
    // holds it).
    DWORD Take()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_placeholder = false;
            if (!m_file.Open(m_target, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0)) {
                if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                    return GetLastError();
                }
                if (!m_file.Open(m_target, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0)) {
                    if (GetLastError() != ERROR_FILE_EXISTS) {
                        return GetLastError();
                    }
                    continue; // made meanwhile by another: held by it, or opened next time
                }
                m_placeholder = true;
            }
            // The name may have moved on between the open and its locks (another build put
            // its image there): held only while it still names this file.
            if (namesHeldFile(m_file, m_target)) {
                return ERROR_SUCCESS;
            }
            m_file.Close();
        }
        return ERROR_SHARING_VIOLATION;
    }
    bool MadeNew() const { return m_placeholder; }
    void Replaced() { m_replaced = true; }

private:
    Lang::String m_target;
    CFileHandleAccess m_file;
    bool m_placeholder = false;
    bool m_replaced = false;
};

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
    for (const Lang::String& folder : searchPaths) {
        console.Printf(u"-p = %s\n", folder);
    }
    // A folder that does not exist is left out (and with it the option, when its last list
    // held one): said, so that a mistyped folder is not taken for a missing file later.
    for (const Lang::String& refused : line.m_p.m_refused) {
        console.Printf(line.m_p.m_set ? u"-p : %s is not an existing folder; it is left out\n"
                                      : u"-p : %s is not an existing folder; no -p folder is searched\n",
                       refused);
    }

    const std::vector<Lang::String> definitions{definition, patchFile};
    size_t which = 0;
    switch (const OutputRefusal refusal = CheckOutputFile(output, definitions, &which)) {
    case OutputRefusal::none: break;
    case OutputRefusal::input: refuseInput(console, output, definitions[which]); return 1;
    case OutputRefusal::blockDevice:
    case OutputRefusal::characterDevice: console.Printf(u"-f : %s is a device, not an image file\n", output); return 1;
    default: console.Printf(u"-f : %s is %s, not an image file\n", output, OutputKindText(refusal)); return 1;
    }
    if (signals.Recorded()) {
        return 1;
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
        return 1;
    }

    const platform::PathParts parts = platform::splitPath(definition);
    Lang::String definitionFolder = platform::makePath(parts.drive, parts.folder, u"", u"");
    if (!definitionFolder.empty()) {
        definitionFolder = WithFolderSeparator(definitionFolder);
    }
    searchPaths.push_back(definitionFolder);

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
            return 1;
        }
    }

    CBatchCopyParams context(searchPaths, &console, int64_t(diskSize), signals);
    const uint32_t diskSectors = uint32_t(diskSize / 512);
    partition.FitLastPartition(diskSectors);
    partition.SetExtendedSize(diskSectors);
    partition.LinkExtendedTables();
    if (!checkPlanFiles(console, partition, searchPaths, output) || signals.Recorded()) {
        return 1;
    }

    // The image goes into a temporary file beside the output and takes the output's place only
    // when it is whole: a failed or cancelled build leaves an earlier file of that name as it
    // was, and no part of an image.
    platform::FileReplacement replacement;
    DWORD error = replacement.begin(output);
    std::optional<OutputClaim> claim;
    if (error == ERROR_SUCCESS) {
        claim.emplace(Lang::String(replacement.target()));
        error = claim->Take();
    }
    CFileHandleAccess file;
    if (error == ERROR_SUCCESS && !file.Open(Lang::String(replacement.temporary()), GENERIC_READ | GENERIC_WRITE, 0,
                                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        console.Printf(u"-f : output file open failed with last error %u\n", uint32_t(error));
        console.Printf(u"-f : %s: %s\n", output, ErrorWords(error));
        return 1;
    }
    console.Printf(u"-f : writing output file\n");
    bool written = false;
    try {
        written = partition.Write(file, context);
    } catch (...) {
        console.Printf(u"-f : unexpected exception while writing output file\n");
    }
    if (written && !signals.Recorded()) {
        error = replacement.commit();
        if (error == ERROR_SUCCESS) {
            claim->Replaced();
        } else {
            console.Printf(u"-f : the image could not take the place of %s: %s\n", output, ErrorWords(error));
        }
    }
    file.Close();
    if (!written || signals.Recorded() || error != ERROR_SUCCESS) {
        console.Printf(claim->MadeNew() ? u"-f : image not written; no %s was made\n"
                                        : u"-f : image not written; %s is left as it was\n",
                       output);
        return 1;
    }
    console.Printf(u"-f : operation completed\n");
    return 0;
}
