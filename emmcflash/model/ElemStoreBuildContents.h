// The build-contents file: "contents" with "builds_flat" lists of "build" elements, each
// naming its root folder, its download folders and four files (the raw-program file, the
// patch file, the flash programmer and the boot image). Only the first "builds_flat" answers
// the queries; every one is listed.
//
// Text elements take the text of their last text node, untrimmed. A "file_path" turns
// slashes into backslashes and replaces its first "${NAME:default}" group by the default.
#pragma once

#include "ElemStoreBase.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The text elements: "file_name", "name", "build_id", "windows_root_path".
class CElemStoreTextBase : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase&, int32_t) override {}
    void Sort() override {}
    void SetText(const Lang::String& text) override { m_text = text; }

    // Whether a second element of the kind is refused.
    bool IsFilled() const { return !m_text.empty(); }

    ElemStoreIgnored m_ignored;
    Lang::String m_text;
};

class CElemStoreBuildFile : public CElemStoreTextBase {};
class CElemStoreBuildName : public CElemStoreTextBase {};

// Listed as "build_id: "<text>"" when visited; a build does not visit it.
class CElemStoreBuildId : public CElemStoreTextBase {
public:
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
};

// A path: slashes become backslashes. Listed as "windows_root_path: "<text>"".
class CElemStoreWinRootPath : public CElemStoreTextBase {
public:
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void SetText(const Lang::String& text) override;
};

// "file_path": a folder, with the substitution.
class CElemStoreDownloadPath : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    // One line: "file_path: "<resolved>"", or "file_path: "<written>" =<groups>=> "<resolved>""
    // after a substitution, or "file_path: "<resolved>" => regex exception" when the matching
    // failed.
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override {}
    void SetText(const Lang::String& text) override;

    bool IsFilled() const { return !m_resolvedPath.empty(); }

    ElemStoreIgnored m_ignored;
    Lang::String m_resolvedPath;
    int32_t m_groupCount = 0; // of the last match, the whole match included
    bool m_matched = false;
    Lang::String m_writtenPath;
    bool m_regexError = false;
};

// "partition_file", "partition_patch_file", "flash_programmer", "dload_boot_image": one
// "file_name" and one "file_path" each, a second one refused with the element's type index.
template<uint32_t TypeIndex>
class CElemStoreFileEntry : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase&, int32_t) override {}
    void Sort() override {}

    bool IsFilled() const { return m_fileName.IsFilled(); }

    ElemStoreIgnored m_ignored;
    CElemStoreBuildFile m_fileName;
    CElemStoreDownloadPath m_filePath;
};

class CElemStorePrtnFile : public CElemStoreFileEntry<13> {};
class CElemStorePrtnPatch : public CElemStoreFileEntry<14> {};
class CElemStoreFlashProg : public CElemStoreFileEntry<15> {};
class CElemStoreDloadBoot : public CElemStoreFileEntry<16> {};

// "download_file": its "file_path" folders.
class CElemStoreDownloadFile : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    ElemStoreIgnored m_ignored;
    std::vector<std::unique_ptr<CElemStoreDownloadPath>> m_paths;
};

// "build". Listed as "build "<name>"", then its root paths and download files.
class CElemStoreBuildPath : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // The text of the first "windows_root_path", empty without one.
    Lang::String GetRootPath() const;
    // The folders to search for files, in order: every download folder, then the flash
    // programmer's and the boot image's folders when they have one.
    void CollectDownloadPaths(std::u16string_view base, std::vector<Lang::String>& paths) const;

    ElemStoreIgnored m_ignored;
    std::vector<std::unique_ptr<CElemStoreDownloadFile>> m_downloadFiles;
    std::vector<std::unique_ptr<CElemStoreWinRootPath>> m_rootPaths;
    CElemStoreBuildName m_name;
    CElemStorePrtnFile m_partitionFile;
    CElemStorePrtnPatch m_partitionPatchFile;
    CElemStoreDloadBoot m_dloadBoot;
    CElemStoreFlashProg m_flashProg;
    CElemStoreBuildId m_buildId;
};

// "builds_flat".
class CElemStoreBuildsFlat : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    ElemStoreIgnored m_ignored;
    std::vector<std::unique_ptr<CElemStoreBuildPath>> m_builds;
};

// "contents", with the queries of the build-contents file. The base path is the path of the
// build-contents file itself.
class CElemStoreBuildContents : public CElemStoreBase {
public:
    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase& visitor, int32_t depth) override;
    void Sort() override;

    // The first build of the first "builds_flat" whose name, with a-z in capitals, is the
    // given one ("COMMON", "BOOT"); null when none is.
    const CElemStoreBuildPath* FindBuild(std::u16string_view name) const;
    // The COMMON build's raw-program and patch files, resolved; empty without that build.
    Lang::String GetPartitionFile(std::u16string_view base) const;
    Lang::String GetPartitionPatchFile(std::u16string_view base) const;
    // The BOOT build's file names as written; empty without that build.
    Lang::String GetFlashProgrammer() const;
    Lang::String GetDloadBootImage() const;
    // The search folders of every build of the first "builds_flat", each once, at its first
    // place (exact comparison).
    std::vector<Lang::String> GetDownloadFiles(std::u16string_view base) const;

    bool m_inUse = false;
    ElemStoreIgnored m_ignored;
    std::vector<std::unique_ptr<CElemStoreBuildsFlat>> m_buildsFlat;

private:
    template<class Entry>
    Lang::String ResolveCommonFile(std::u16string_view base, Entry CElemStoreBuildPath::*entry) const;
};
