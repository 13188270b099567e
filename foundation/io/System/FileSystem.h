// The library's file-system operations on paths: existence and kind, the well-known folders,
// temporary names, creating, deleting, copying and renaming, file sizes, and the read-only
// and hidden attributes. Stateless; reached through FileSystem::instance().
//
// Paths are System::Path values; the empty path stands for the working directory. Failures
// are exceptions (Win32::Exception with the system's error, Lang::Exception,
// System::Path::Exception); only deleteFile answers a failure as false.
#pragma once

#include "App/ProgressReporter.h"
#include "Mem/CheckedPointer.h"
#include "System/Path.h"

#include <cstdint>
#include <string>
#include <vector>

namespace System {

class FileSystem {
public:
    static FileSystem& instance();

    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Tests; none throws. The empty path exists and is a directory, not a file or a volume.
    bool exists(const Path& path) const;
    bool isFile(const Path& path) const;
    bool isDirectory(const Path& path) const;
    // Whether the volume of the path's root is there.
    bool volumeExists(const Path& path) const;

    Path getWorkingDirectory() const;
    void setWorkingDirectory(const Path& path) const;
    // The folder and the file name of the running program.
    Path getModulePath() const;
    Path getModuleFileName() const;
    Path getTempDirectory() const;
    // The user's documents and application-data folders, created when missing. When the
    // system's answer is no valid path, the default answer is tried, then a folder
    // "UserDocuments" ("ApplicationData") in the temporary folder.
    Path getUserDocsDirectory() const;
    Path getUserAppDataDirectory() const;
    // The application-data folder of all users (created when missing).
    Path getAllUsersAppDataDirectory() const;
    // The long form of an existing path; any other path as it is.
    Path getLongPathName(const Path& path) const;

    // directory joined with "Vorn-Tools-<new GUID>.tmp"; nothing is created.
    Path getTempFileName(const Path& directory) const;
    Path getTempFileName() const;

    // Nothing for the empty path or an existing directory.
    void createDirectory(const Path& path) const;
    // Creates the missing folders of the path, outermost first.
    void createDirectories(const Path& path) const;
    // False when the path does not exist or cannot be deleted.
    bool deleteFile(const Path& path) const;
    // Removes a file or a whole directory tree (a symbolic link to a folder: the link). The
    // empty path (the working directory) is refused with System::Path::Exception.
    void deletePath(const Path& path) const;
    // Copies a file (to the destination file name), or the entries of a directory that match
    // the pattern, each to destination\name, sub-folders with all they hold. The destination
    // of a directory must be an existing directory outside the source. A reporter, when
    // given, follows the copy of a file and is ended afterwards.
    void copy(const Path& source, const Path& destination, bool failIfExists, const Xtl::WString& pattern = u"*",
              Mem::CheckedPointer<App::ProgressReporter> progress = nullptr) const;
    // Moves; never replaces an existing target.
    void renameFile(const Path& from, const Path& to) const;
    // The paths a text with wildcards in its last component names (files and directories, in
    // name order); a text without wildcards names one existing file or nothing. A text
    // without a folder searches the working directory.
    std::vector<Path> findFiles(const Xtl::WString& text) const;
    std::vector<Path> findFiles(const std::string& text) const;

    // The size of an existing file; anything else throws System::Path::Exception
    // "Failed to get size: Not a file".
    uint64_t getFileSize(const Path& path) const;

    // A path that is neither a file nor a directory throws Lang::Exception "File not Found".
    bool isReadOnly(const Path& path) const;
    void setReadOnly(const Path& path, bool readOnly) const;
    bool isHidden(const Path& path) const;
    void setHidden(const Path& path, bool hidden) const;

private:
    FileSystem() = default;
    Path userDirectory(int folder, const char* fallback) const;
};

} // namespace System
