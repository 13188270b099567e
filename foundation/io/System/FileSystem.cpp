/*
 * Puts file system work on top of Win32 calls: tests on paths, well-known folders, creating,
 * copying, deleting and finding. An empty path means the working directory, and the operations
 * classify a path by asking the system for its attributes each time, with nothing cached. Failures
 * of the system calls mostly become exceptions that carry GetLastError, though the tests and
 * deleteFile answer false. Deleting a tree, copying a folder and wildcard searches walk with
 * DirectoryIterator, which asks this class in turn what kind of path it was given.
 */
#include "System/FileSystem.h"

#include "Lang/Diagnostics.h"
#include "Lang/Throw.h"
#include "System/DirectoryIterator.h"
#include "System/Guid.h"
#include "Win32/Exception.h"

#include "win32/LastError.h"
#include "win32/files/FileSystem.h"
#include "win32/process/System.h"

namespace System {

namespace {

// The progress routine of a copy with a reporter.
class ProgressHelper {
public:
    // Static because CopyFileExW takes a plain function pointer; the reporter travels through the
    // data argument.
    static DWORD callback(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER streamSize,
                          LARGE_INTEGER streamBytesTransferred, DWORD streamNumber, DWORD callbackReason,
                          HANDLE sourceFile, HANDLE destinationFile, LPVOID data);
};

// CopyFileExW calls this while it copies. An exception must not pass through the system's own
// frames, so whatever the reporter throws is caught here. PROGRESS_QUIET then lets the copy
// continue without further calls, so a failing display does not stop the file from being copied.
DWORD ProgressHelper::callback(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred, LARGE_INTEGER,
                               LARGE_INTEGER, DWORD streamNumber, DWORD, HANDLE, HANDLE, LPVOID data)
{
    auto* reporter = static_cast<App::ProgressReporter*>(data);
    if (!reporter) {
        return PROGRESS_QUIET;
    }
    try {
        if (streamNumber == 1) {
            reporter->setRange(0, totalFileSize.QuadPart);
            reporter->setMessage(Xtl::string_cast<Lang::String>("Copying... %d%%"));
            reporter->begin();
        }
        reporter->setPosition(totalBytesTransferred.QuadPart);
        return PROGRESS_CONTINUE;
    } catch (...) {
        // Writing the trace can throw as well, so it has a guard of its own inside the handler.
        try {
            Lang::trace(Lang::TraceLocation(LANG_LOCATION.c_str()), "%s", "Exception in progress callback\r\n");
        } catch (...) {
            // The trace line could not be written; the copy goes on quietly all the same.
        }
        return PROGRESS_QUIET;
    }
}

// A text from a call that fills a buffer and answers its length, or the size it needs when
// the buffer is too small, or 0 on failure (then false).
template<class Call>
bool bufferText(Call call, Xtl::WString& text)
{
    std::u16string buffer(MAX_PATH, u'\0');
    for (;;) {
        // On success the call returns the length without the terminating zero; if the buffer is
        // too small, it returns the size needed with the zero. For a text of 300 characters the
        // first call, with 260, returns 301, and the second, with 301, returns 300.
        const DWORD n = call(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) {
            return false;
        }
        // Strictly less, because a text as long as the buffer would leave no room for the
        // terminating zero.
        if (n < buffer.size()) {
            text.assign(buffer.data(), n);
            return true;
        }
        // The loop asks again instead of trusting this size, since the text, for example the
        // working directory, may change between two calls.
        buffer.assign(n, u'\0');
    }
}

// The file name of the running program, however long.
Xtl::WString moduleFileName()
{
    std::u16string buffer(MAX_PATH, u'\0');
    for (;;) {
        // The null module stands for the program that started the process. This call does not tell
        // the size it needs, so the buffer is doubled, 260, 520, 1040, until the name fits.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
        }
        if (n < buffer.size()) { // a cut name fills the whole buffer
            return Xtl::WString(buffer.data(), n);
        }
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

// The attributes of an existing file or folder (the empty path is the working folder); throws
// "File not Found" for anything else.
DWORD existingAttributes(const FileSystem& fileSystem, const Path& path)
{
    if (!path.isEmpty() && !fileSystem.isFile(path) && !fileSystem.isDirectory(path)) {
        LANG_THROW(Lang::Exception("File not Found"));
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // The code is taken before the exception is built, because calls made meanwhile could
        // change the last error.
        const DWORD lastError = GetLastError();
        LANG_THROW(::Win32::Exception(lastError));
    }
    return attributes;
}

// Sets or clears one attribute of an existing file or folder.
void setAttribute(const FileSystem& fileSystem, const Path& path, DWORD attribute, bool on)
{
    // SetFileAttributesW replaces the whole set, so the present attributes are read first and a
    // single bit is changed in them. Passing the new bit alone would clear the others.
    const DWORD attributes = existingAttributes(fileSystem, path);
    if (!SetFileAttributesW(path.c_str(), on ? (attributes | attribute) : (attributes & ~attribute))) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

// Decides in findFiles between looking at one path and walking a directory.
bool hasWildcards(const Xtl::WString& text)
{
    return text.find_first_of(u"*?") != Xtl::WString::npos;
}

} // namespace

FileSystem& FileSystem::instance()
{
    // Created at the first call and shared from then on; the language makes this initialisation
    // happen once, even with several threads.
    static FileSystem fileSystem;
    return fileSystem;
}

bool FileSystem::exists(const Path& path) const
{
    // Any failure to read the attributes counts as not existing, so a path that cannot be queried
    // also gives false.
    return path.isEmpty() || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileSystem::isFile(const Path& path) const
{
    // The empty path is the working directory, so it is not a file here and is a directory in
    // isDirectory.
    if (path.isEmpty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileSystem::isDirectory(const Path& path) const
{
    if (path.isEmpty()) {
        return true;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The invalid value has all its bits set, the directory bit among them, so without the first
    // test a missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileSystem::volumeExists(const Path& path) const
{
    if (path.isEmpty()) {
        return false;
    }
    // Asks about the root alone, so the rest of the path need not exist. The null arguments leave
    // out details that are not wanted.
    return GetVolumeInformationW(path.getRoot().c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) != FALSE;
}

Path FileSystem::getWorkingDirectory() const
{
    Xtl::WString text;
    if (!bufferText([](DWORD size, char16_t* buffer) { return GetCurrentDirectoryW(size, buffer); }, text)) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return Path(text);
}

void FileSystem::setWorkingDirectory(const Path& path) const
{
    if (!SetCurrentDirectoryW(path.c_str())) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

Path FileSystem::getModulePath() const
{
    // The name is brought to its long form before it is split, because a program may have been
    // started through a short 8.3 path.
    return getLongPathName(Path(moduleFileName())).getParent();
}

Path FileSystem::getModuleFileName() const
{
    return getLongPathName(Path(moduleFileName())).getName();
}

Path FileSystem::getTempDirectory() const
{
    Xtl::WString text;
    if (!bufferText([](DWORD size, char16_t* buffer) { return GetTempPathW(size, buffer); }, text)) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
    return getLongPathName(Path(text));
}

Path FileSystem::getLongPathName(const Path& path) const
{
    Xtl::WString text;
    const char16_t* given = path.c_str();
    // The lambda puts the arguments in the order GetLongPathNameW expects. A failure, for instance
    // for a path that does not exist, is not an error here: the path comes back as it was given.
    if (!bufferText([given](DWORD size, char16_t* buffer) { return GetLongPathNameW(given, buffer, size); }, text)) {
        return path;
    }
    return Path(text);
}

// Tries three places in turn: the user's current folder, the default for that folder, then
// fallback below the temporary directory. A lookup that fails throws at once; the next place is
// tried only when the text found is refused by Path.
Path FileSystem::userDirectory(int folder, const char* fallback) const
{
    Xtl::WString text;
    // The create flag asks the system to make the folder if it is missing.
    HRESULT hr = platform::knownFolderPath(folder | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, text);
    if (hr < 0) {
        LANG_THROW(::Win32::Exception(static_cast<DWORD>(hr)));
    }
    try {
        return Path(text);
    } catch (const Lang::Exception&) {
        Lang::traceDropped("FileSystem: the text of a known folder is not a path; its default is tried");
    }
    hr = platform::knownFolderPath(folder | CSIDL_FLAG_CREATE, SHGFP_TYPE_DEFAULT, text);
    if (hr < 0) {
        LANG_THROW(::Win32::Exception(static_cast<DWORD>(hr)));
    }
    try {
        return Path(text);
    } catch (const Lang::Exception&) {
        Lang::traceDropped(
            "FileSystem: the default text of a known folder is not a path; the temporary folder stands in");
    }
    Path path = getTempDirectory() + fallback;
    // No lookup has created this folder, so it is made here before the caller gets it.
    createDirectories(path);
    return path;
}

Path FileSystem::getUserDocsDirectory() const
{
    return userDirectory(CSIDL_PERSONAL, "UserDocuments");
}

Path FileSystem::getUserAppDataDirectory() const
{
    return userDirectory(CSIDL_LOCAL_APPDATA, "ApplicationData");
}

Path FileSystem::getAllUsersAppDataDirectory() const
{
    // There is no substitute for this shared folder: if Path refuses the text, the exception
    // reaches the caller.
    Xtl::WString text;
    const HRESULT hr = platform::knownFolderPath(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, SHGFP_TYPE_CURRENT, text);
    if (hr < 0) {
        LANG_THROW(::Win32::Exception(static_cast<DWORD>(hr)));
    }
    return Path(text);
}

// Only forms a name from a Guid. No file is created, and none is looked for.
Path FileSystem::getTempFileName(const Path& directory) const
{
    const Lang::String name =
        Xtl::string_cast<Lang::String>("Vorn-Tools-") + Guid().toString() + Xtl::string_cast<Lang::String>(".tmp");
    return directory + Path(name);
}

Path FileSystem::getTempFileName() const
{
    return getTempFileName(getTempDirectory());
}

void FileSystem::createDirectory(const Path& path) const
{
    // A directory that is already there counts as success. A file of the same name does not, and
    // CreateDirectoryW then fails and throws.
    if (path.isEmpty() || isDirectory(path)) {
        return;
    }
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

void FileSystem::createDirectories(const Path& path) const
{
    if (path.isEmpty() || isDirectory(path)) {
        return;
    }
    // Every prefix that ends before a backslash after the root, then the whole path.
    const Xtl::WString text = path.c_str();
    // For "C:\a\b\c" this creates "C:\a" and then "C:\a\b", and the call after the loop creates
    // the full path. Parents must come first because CreateDirectoryW makes one level only.
    // Prefixes that exist are passed over, and after a failure the ones already made remain.
    for (size_t i = path.getRootLength(); i < text.size(); ++i) {
        if (text[i] == u'\\') {
            createDirectory(Path(text.substr(0, i)));
        }
    }
    createDirectory(path);
}

// Answers false both for a missing file and for a failed deletion; the reason is not reported.
bool FileSystem::deleteFile(const Path& path) const
{
    if (!path.isEmpty() && !exists(path)) {
        return false;
    }
    return DeleteFileW(path.c_str()) != FALSE;
}

void FileSystem::deletePath(const Path& path) const
{
    // Elsewhere the empty path means the working directory, so without this check an unset path
    // would delete everything in it.
    if (path.isEmpty()) {
        const Xtl::WString emptyPath;
        LANG_THROW(System::Path::Exception("Refusing to delete the working directory", emptyPath));
    }
    // A path that is already gone is success, so the call can be repeated.
    if (!exists(path)) {
        return;
    }
    if (!isDirectory(path)) {
        deleteFile(path);
        return;
    }
    // A link to a folder goes itself; what it points to stays.
    if (!(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Deletes the contents first, each folder through this same method, so the deepest entries
        // go first.
        for (DirectoryIterator it(path, u"*"), end; it != end; ++it) {
            deletePath(*it);
        }
    }
    // Removes an empty folder or a link. If an entry could not be deleted above, the folder is not
    // empty and this call fails and throws.
    if (!RemoveDirectoryW(path.c_str())) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

void FileSystem::copy(const Path& source, const Path& destination, bool failIfExists, const Xtl::WString& pattern,
                      Mem::CheckedPointer<App::ProgressReporter> progress) const
{
    // A source that does not exist takes the file branch too, so the system call fails and
    // supplies the error. The folder branch below is left with an existing directory or the empty
    // path.
    if (!source.isEmpty() && (isFile(source) || !exists(source))) {
        if (!progress) {
            if (!CopyFileW(source.c_str(), destination.c_str(), failIfExists)) {
                throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
            }
            return;
        }
        // The raw reporter pointer comes back to the callback as its data argument for as long as
        // this call runs.
        const BOOL copied = CopyFileExW(source.c_str(), destination.c_str(), &ProgressHelper::callback, progress.get(),
                                        nullptr, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
        // Saved now because end() may make system calls that overwrite the last error.
        const DWORD error = copied ? ERROR_SUCCESS : GetLastError();
        try {
            // Called after a failed copy as well, so that the display is closed in both cases. An
            // exception from it is traced and dropped, so the caller learns the result of the copy
            // itself.
            progress->end();
        } catch (...) {
            Lang::traceDropped("FileSystem::copy: the progress could not be ended");
        }
        if (!copied) {
            throw ::Win32::Exception(error, LANG_LOCATION);
        }
        return;
    }

    const Xtl::WString dstPath = destination.c_str();
    // The destination has to exist already, and the contents of the source go into it, not the
    // source folder itself.
    if (!destination.isEmpty() && !isDirectory(destination)) {
        LANG_THROW(System::Path::Exception("Destination is not a directory", dstPath));
    }
    // Copying "C:\a" into "C:\a\b" would make the walk meet the files it has just written and go
    // deeper each time, so this is refused before anything is created.
    if (platform::isSameOrInside(source.c_str(), destination.c_str())) {
        LANG_THROW(System::Path::Exception("Destination is inside the source", dstPath));
    }
    for (DirectoryIterator it(source, pattern), end; it != end; ++it) {
        const Path target = destination + it.getName();
        if (it.isDirectory()) {
            // The nested call demands an existing destination directory, so it is made first. One
            // that is already there is accepted, and the two contents are merged.
            createDirectory(target);
        }
        // The pattern selects entries at the top level only; a matching folder is copied with
        // everything in it. Progress is reported for the copy of a single file, so nested copies
        // run without it.
        copy(*it, target, failIfExists, u"*", nullptr);
    }
}

void FileSystem::renameFile(const Path& from, const Path& to) const
{
    // MoveFileW fails if the target exists, so nothing is overwritten.
    if (!MoveFileW(from.c_str(), to.c_str())) {
        throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
    }
}

std::vector<Path> FileSystem::findFiles(const Xtl::WString& text) const
{
    std::vector<Path> found;
    // Text without wildcards gives one path or none, and a directory does not count. The wildcard
    // walk below returns matching directories as well as files.
    if (!hasWildcards(text)) {
        if (!text.empty()) {
            Path path(text);
            if (isFile(path)) {
                found.push_back(path);
            }
        }
        return found;
    }
    // Either kind of slash separates the folder from the pattern. "C:\logs\*.txt" gives "C:\logs"
    // and "*.txt", "\*.txt" gives the root, and "*.txt" gives the empty path, which is the working
    // directory.
    const size_t separator = text.find_last_of(u"\\/");
    const Path directory = separator == Xtl::WString::npos ? Path()
                           : separator == 0                ? Path(u"\\")
                                                           : Path(text.substr(0, separator));
    const Xtl::WString pattern = separator == Xtl::WString::npos ? text : text.substr(separator + 1);
    // DirectoryIterator throws for a path that is not there; a search is meant to find nothing
    // instead. This also covers wildcards in the folder part, which are not expanded.
    if (!directory.isEmpty() && !isDirectory(directory)) {
        return found;
    }
    for (DirectoryIterator it(directory, pattern), end; it != end; ++it) {
        found.push_back(*it);
    }
    return found;
}

std::vector<Path> FileSystem::findFiles(const std::string& text) const
{
    // Widening decodes references, so a name with characters outside the narrow set can be given
    // as &#x4E2D;.
    return findFiles(Xtl::widen(text));
}

uint64_t FileSystem::getFileSize(const Path& path) const
{
    const Xtl::WString filePath = path.c_str();
    if (!isFile(path)) {
        LANG_THROW(System::Path::Exception("Failed to get size: Not a file", filePath));
    }
    // With an empty pattern the search text is the file's own name in its parent, so the walk
    // yields exactly this file.
    DirectoryIterator it(path, u"");
    // The file may disappear after the test above. The iterator is then at its end and has no
    // entry to ask for a size.
    if (it == DirectoryIterator()) {
        LANG_THROW(System::Path::Exception("Failed to get size: Not a file", filePath));
    }
    return it.getSize();
}

// Throws for a missing path instead of answering false, because existingAttributes checks that it
// exists.
bool FileSystem::isReadOnly(const Path& path) const
{
    return (existingAttributes(*this, path) & FILE_ATTRIBUTE_READONLY) != 0;
}

void FileSystem::setReadOnly(const Path& path, bool readOnly) const
{
    // Only the read-only bit changes; a hidden file stays hidden.
    setAttribute(*this, path, FILE_ATTRIBUTE_READONLY, readOnly);
}

bool FileSystem::isHidden(const Path& path) const
{
    return (existingAttributes(*this, path) & FILE_ATTRIBUTE_HIDDEN) != 0;
}

void FileSystem::setHidden(const Path& path, bool hidden) const
{
    setAttribute(*this, path, FILE_ATTRIBUTE_HIDDEN, hidden);
}

} // namespace System
