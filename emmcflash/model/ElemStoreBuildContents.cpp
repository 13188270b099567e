/*
 * Builds the tree of a build contents document and answers queries on it, such as a build's
 * partition file or all download paths. Tables pair each tag with the function that supplies its
 * child store; AddChild looks the tag up, and a tag the table lacks goes to the ignored list. Path
 * texts are normalised as they arrive, while the caller's base and the build's root path are
 * applied only by the queries. The queries therefore need the filled tree, and they read it
 * without changing it.
 */
#include "ElemStoreBuildContents.h"

#include "ElemStoreValues.h"
#include "ElemStoreVisitorBase.h"
#include "Xtl/Format.h"

#include <boost/regex.hpp>

#include <locale>
#include <set>
#include <string>

namespace {

// The regular expression runs on wide strings that hold one UTF-16 unit per wchar_t.
std::wstring toWide(std::u16string_view text)
{
    // Widens unit by unit, so a surrogate pair stays two elements and fromWide restores exactly
    // the same text.
    return std::wstring(text.begin(), text.end());
}

Lang::String fromWide(const std::wstring& text)
{
    Lang::String result;
    result.reserve(text.size());
    for (wchar_t c : text) {
        result += char16_t(c);
    }
    return result;
}

// "${NAME:default}" with a prefix and a suffix; only the first such group counts.
const boost::wregex& substitutionPattern()
{
    // Built once, on first use, and shared afterwards. The locale is set before the expression is
    // assigned because imbue discards an expression already held; the classic locale keeps
    // matching independent of the global one.
    static const boost::wregex pattern = [] {
        boost::wregex expression;
        expression.imbue(std::locale::classic());
        expression.assign(L"(.*?)\\$\\{.*?:(.*?)\\}(.*?)", boost::regex::perl | boost::regex::icase);
        return expression;
    }();
    return pattern;
}

const ElemStoreChildRule<CElemStoreBuildContents> kContentsChildren[] = {
    {u"builds_flat", ElemStoreAppend<&CElemStoreBuildContents::m_buildsFlat>},
};

const ElemStoreChildRule<CElemStoreBuildsFlat> kBuildsFlatChildren[] = {
    {u"build", ElemStoreAppend<&CElemStoreBuildsFlat::m_builds>},
};

using Build = CElemStoreBuildPath;
// Repeatable tags append a new element each time; the embedded ones refuse a second filling. That
// refusal carries type index 18 for build_id and 11 for the other embedded tags.
const ElemStoreChildRule<Build> kBuildChildren[] = {
    {u"download_file", ElemStoreAppend<&Build::m_downloadFiles>},
    {u"windows_root_path", ElemStoreAppend<&Build::m_rootPaths>},
    {u"name", ElemStoreEmbedded<&Build::m_name, 11>},
    {u"partition_file", ElemStoreEmbedded<&Build::m_partitionFile, 11>},
    {u"partition_patch_file", ElemStoreEmbedded<&Build::m_partitionPatchFile, 11>},
    {u"flash_programmer", ElemStoreEmbedded<&Build::m_flashProg, 11>},
    {u"dload_boot_image", ElemStoreEmbedded<&Build::m_dloadBoot, 11>},
    {u"build_id", ElemStoreEmbedded<&Build::m_buildId, 18>},
};

const ElemStoreChildRule<CElemStoreDownloadFile> kDownloadFileChildren[] = {
    {u"file_path", ElemStoreAppend<&CElemStoreDownloadFile::m_paths>},
};

void visitText(CElemStoreVisitorBase& visitor, int32_t depth, std::u16string_view label)
{
    visitor.VisitText(ElemStoreListingLine(depth, label));
}

// Passes the call to every element and leaves the list itself in document order, which GetRootPath
// and FindBuild depend on because they take the first match.
template<class List>
void sortAll(const List& list)
{
    for (const auto& element : list) {
        element->Sort();
    }
}

// With a-z in capitals, as the C locale's classification does it.
Lang::String upperAscii(std::u16string_view text)
{
    Lang::String result(text);
    for (char16_t& c : result) {
        if (c >= u'a' && c <= u'z') {
            c = char16_t(c - u'a' + u'A');
        }
    }
    return result;
}

} // namespace

// ---- text elements --------------------------------------------------------------------------

CElemStoreBase& CElemStoreTextBase::AddChild(const Lang::String&)
{
    return ElemStoreIgnore(m_ignored);
}

void CElemStoreBuildId::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitText(visitor, depth, Xtl::format(u"build_id: \"%ls\"", m_text));
}

void CElemStoreWinRootPath::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitText(visitor, depth, Xtl::format(u"windows_root_path: \"%ls\"", m_text));
}

void CElemStoreWinRootPath::SetText(const Lang::String& text)
{
    m_text = ElemStoreSlashesToBackslashes(text);
}

// ---- file_path ------------------------------------------------------------------------------

CElemStoreBase& CElemStoreDownloadPath::AddChild(const Lang::String&)
{
    return ElemStoreIgnore(m_ignored);
}

void CElemStoreDownloadPath::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    // The error flag is tested first, because an exception in SetText can leave m_matched and
    // m_resolvedPath from before the failed text.
    if (m_regexError) {
        visitText(visitor, depth, Xtl::format(u"file_path: \"%ls\" => regex exception", m_resolvedPath));
    } else if (m_matched) {
        visitText(visitor, depth,
                  Xtl::format(u"file_path: \"%ls\" =%d=> \"%ls\"", m_writtenPath, m_groupCount, m_resolvedPath));
    } else {
        visitText(visitor, depth, Xtl::format(u"file_path: \"%ls\"", m_resolvedPath));
    }
}

void CElemStoreDownloadPath::SetText(const Lang::String& text)
{
    // Slashes are converted before matching, so the groups already hold backslashes. The written
    // form is kept beside the resolved one for the listing.
    m_writtenPath = ElemStoreSlashesToBackslashes(text);
    try {
        const std::wstring written = toWide(m_writtenPath);
        boost::wsmatch groups;
        // regex_match must cover the whole text, so the lazy last group stretches to its end: in
        // "a${X:b}c${Y:d}" the groups are "a", "b" and "c${Y:d}", and the second substitution
        // stays as written.
        m_matched = boost::regex_match(written, groups, substitutionPattern());
        if (m_matched) {
            // Counts the whole match as well, so the three groups of the pattern give 4, the
            // number shown in the listing.
            m_groupCount = int32_t(groups.size());
            // The default takes the place of the variable: "out/${V:rel}/a.bin" yields the parts
            // "out\", "rel" and "\a.bin", joined from left to right. The name V is not looked up
            // anywhere.
            m_resolvedPath = ElemStoreJoinPath(ElemStoreJoinPath(fromWide(groups[1].str()), fromWide(groups[2].str())),
                                               fromWide(groups[3].str()));
        } else {
            m_resolvedPath = m_writtenPath;
        }
        // Cleared only after matching and joining have both succeeded, so a later good text also
        // wipes out an earlier error.
        m_regexError = false;
    } catch (const std::exception&) {
        // Too complex or out of memory: the path stays as it was.
        m_regexError = true;
    }
}

// ---- the four file entries ------------------------------------------------------------------

template<uint32_t TypeIndex>
CElemStoreBase& CElemStoreFileEntry<TypeIndex>::AddChild(const Lang::String& tag)
{
    using Entry = CElemStoreFileEntry<TypeIndex>;
    // The table sits inside the function because its member pointers and the index used for
    // refusals depend on TypeIndex. Each instantiation has its own.
    static const ElemStoreChildRule<Entry> children[] = {
        {u"file_name", ElemStoreEmbedded<&Entry::m_fileName, TypeIndex>},
        {u"file_path", ElemStoreEmbedded<&Entry::m_filePath, TypeIndex>},
    };
    return ElemStoreAddChild(*this, children, tag);
}

// AddChild is defined in this source file only, so other files link against these instantiations.
// An entry type with a further index needs its own line here.
template class CElemStoreFileEntry<13>;
template class CElemStoreFileEntry<14>;
template class CElemStoreFileEntry<15>;
template class CElemStoreFileEntry<16>;

// ---- download_file --------------------------------------------------------------------------

CElemStoreBase& CElemStoreDownloadFile::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChild(*this, kDownloadFileChildren, tag);
}

void CElemStoreDownloadFile::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitText(visitor, depth, u"download_file");
    for (const auto& path : m_paths) {
        path->Visit(visitor, depth + 1);
    }
}

void CElemStoreDownloadFile::Sort()
{
    sortAll(m_paths);
}

// ---- build ----------------------------------------------------------------------------------

CElemStoreBase& CElemStoreBuildPath::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChild(*this, kBuildChildren, tag);
}

void CElemStoreBuildPath::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitText(visitor, depth, Xtl::format(u"build \"%ls\"", m_name.m_text));
    for (const auto& rootPath : m_rootPaths) {
        rootPath->Visit(visitor, depth + 1);
    }
    for (const auto& downloadFile : m_downloadFiles) {
        downloadFile->Visit(visitor, depth + 1);
    }
}

void CElemStoreBuildPath::Sort()
{
    sortAll(m_rootPaths);
    sortAll(m_downloadFiles);
}

Lang::String CElemStoreBuildPath::GetRootPath() const
{
    // The first windows_root_path wins and later ones do not affect resolving. A build without one
    // resolves its files with an empty root.
    return m_rootPaths.empty() ? Lang::String() : m_rootPaths.front()->m_text;
}

void CElemStoreBuildPath::CollectDownloadPaths(std::u16string_view base, std::vector<Lang::String>& paths) const
{
    const Lang::String root = GetRootPath();
    for (const auto& downloadFile : m_downloadFiles) {
        for (const auto& path : downloadFile->m_paths) {
            paths.push_back(ElemStoreResolvePath(base, root, path->m_resolvedPath));
        }
    }
    // The two entries may be of different types, but their m_filePath members share one, so the
    // loop runs over pointers to the paths. These are embedded and exist even when the document
    // lacks them; an empty resolved path marks that case and is skipped.
    for (const CElemStoreDownloadPath* path : {&m_flashProg.m_filePath, &m_dloadBoot.m_filePath}) {
        if (!path->m_resolvedPath.empty()) {
            paths.push_back(ElemStoreResolvePath(base, root, path->m_resolvedPath));
        }
    }
}

// ---- builds_flat ----------------------------------------------------------------------------

CElemStoreBase& CElemStoreBuildsFlat::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChild(*this, kBuildsFlatChildren, tag);
}

void CElemStoreBuildsFlat::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitText(visitor, depth, u"builds_flat");
    for (const auto& build : m_builds) {
        build->Visit(visitor, depth + 1);
    }
}

void CElemStoreBuildsFlat::Sort()
{
    sortAll(m_builds);
}

// ---- contents -------------------------------------------------------------------------------

CElemStoreBase& CElemStoreBuildContents::AddChild(const Lang::String& tag)
{
    return ElemStoreAddChild(*this, kContentsChildren, tag);
}

void CElemStoreBuildContents::Visit(CElemStoreVisitorBase& visitor, int32_t depth)
{
    visitText(visitor, depth, u"contents");
    for (const auto& buildsFlat : m_buildsFlat) {
        buildsFlat->Visit(visitor, depth + 1);
    }
}

void CElemStoreBuildContents::Sort()
{
    sortAll(m_buildsFlat);
}

const CElemStoreBuildPath* CElemStoreBuildContents::FindBuild(std::u16string_view name) const
{
    // Only the first builds_flat is searched, and within it the first build of that name is taken.
    // The pointer returned belongs to the tree and must not outlive it.
    if (m_buildsFlat.empty()) {
        return nullptr;
    }
    for (const auto& build : m_buildsFlat.front()->m_builds) {
        // Only the document's name is put in capitals, so callers must pass theirs in capitals:
        // "Common" in the document matches u"COMMON", but a search for u"common" finds nothing.
        if (upperAscii(build->m_name.m_text) == name) {
            return build.get();
        }
    }
    return nullptr;
}

Lang::String CElemStoreBuildContents::GetPartitionFile(std::u16string_view base) const
{
    return ResolveCommonFile(base, &CElemStoreBuildPath::m_partitionFile);
}

Lang::String CElemStoreBuildContents::GetPartitionPatchFile(std::u16string_view base) const
{
    return ResolveCommonFile(base, &CElemStoreBuildPath::m_partitionPatchFile);
}

// The entry's type is deduced from the member pointer, so one body serves partition files and
// patch files although their types may differ.
template<class Entry>
Lang::String CElemStoreBuildContents::ResolveCommonFile(std::u16string_view base,
                                                        Entry CElemStoreBuildPath::*entry) const
{
    const CElemStoreBuildPath* build = FindBuild(u"COMMON");
    if (!build) {
        // Without a COMMON build the answer is an empty string, not an error, so callers have to
        // test for it.
        return {};
    }
    const Entry& file = build->*entry;
    return ElemStoreResolveFile(base, build->GetRootPath(), file.m_filePath.m_resolvedPath, file.m_fileName.m_text);
}

Lang::String CElemStoreBuildContents::GetFlashProgrammer() const
{
    const CElemStoreBuildPath* build = FindBuild(u"BOOT");
    // Answers the file name as the document gives it: neither the base, the root path nor the
    // entry's file_path is applied, unlike the partition files above. Empty when there is no BOOT
    // build.
    return build ? build->m_flashProg.m_fileName.m_text : Lang::String();
}

Lang::String CElemStoreBuildContents::GetDloadBootImage() const
{
    const CElemStoreBuildPath* build = FindBuild(u"BOOT");
    return build ? build->m_dloadBoot.m_fileName.m_text : Lang::String();
}

std::vector<Lang::String> CElemStoreBuildContents::GetDownloadFiles(std::u16string_view base) const
{
    std::vector<Lang::String> all;
    // Like FindBuild, looks at the first builds_flat only, but takes every build in it, whatever
    // its name.
    if (!m_buildsFlat.empty()) {
        for (const auto& build : m_buildsFlat.front()->m_builds) {
            build->CollectDownloadPaths(base, all);
        }
    }
    std::vector<Lang::String> result;
    std::set<Lang::String> seen;
    for (auto& path : all) {
        // The set decides what is new while the vector keeps the order of first appearance: A, B,
        // A gives A, B. The insert stores a copy, so moving the path out afterwards does not
        // disturb the set.
        if (seen.insert(path).second) {
            result.push_back(std::move(path));
        }
    }
    return result;
}
