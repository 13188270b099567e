/*
 * Walks a directory with FindFirstFileW and FindNextFileW. The constructor joins the path and the
 * pattern into one search text, starts the search and moves to the first entry that is not a dot
 * name; each increment moves on and closes the search when nothing follows. The search handle
 * alone says whether the walk is finished, so comparing two iterators compares their handles.
 * Names and attributes come from the listing, while size and times need the entry opened, which is
 * done once per entry and on demand.
 */
#include "System/DirectoryIterator.h"

#include "Lang/Throw.h"
#include "System/FileSystem.h"
#include "Win32/Exception.h"
#include "Win32/IoHandle.h"

#include "win32/LastError.h"
#include "win32/files/FileSystem.h"
#include "win32/sync/Time.h"

namespace System {

// The state of one walk: the directory, the search text (first the pattern, then the folder
// and the pattern together), the search handle, the current entry and the file information of
// the current entry, read when first asked for.
class DirectoryIteratorImpl {
public:
    // Leaves the handle invalid, which is the state of a finished walk, so this object serves as
    // the end.
    DirectoryIteratorImpl() = default;
    DirectoryIteratorImpl(const Path& path, const Xtl::WString& pattern);
    ~DirectoryIteratorImpl() { close(); }

    // A copy would hold the same search handle and close it a second time.
    DirectoryIteratorImpl(const DirectoryIteratorImpl&) = delete;
    DirectoryIteratorImpl& operator=(const DirectoryIteratorImpl&) = delete;

    void next();
    const BY_HANDLE_FILE_INFORMATION& getFileInfo();
    // Uses the name that m_data holds at the moment, so it has a meaning only while the walk
    // stands on an entry.
    Path entryPath() const { return m_path + Path(m_data.cFileName); }

    // For an iterator built on a file this is the file's parent, not the path that was passed in.
    Path m_path;
    Xtl::WString m_search;
    // Invalid before a search starts, when it finds nothing, and after it ends.
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_data{};
    BY_HANDLE_FILE_INFORMATION m_info{};
    // True while m_info does not belong to the current entry.
    bool m_stale = true;

private:
    void close();
    // Steps over "." and "..".
    void skipDots();
};

namespace {

// Compares the whole name, so an entry such as ".config" is not skipped.
bool isDots(const char16_t* name)
{
    const std::u16string_view text(name);
    return text == u"." || text == u"..";
}

Time::DateTime dateTimeOf(const FILETIME& time)
{
    return Time::DateTime(platform::fileTimeTicks(time));
}

} // namespace

DirectoryIteratorImpl::DirectoryIteratorImpl(const Path& path, const Xtl::WString& pattern)
    : m_path(path), m_search(pattern)
{
    // Without a path and a pattern there is nothing to search for, and the iterator is at its end
    // from the start. An empty path with a pattern searches the working directory.
    if (m_path.isEmpty() && m_search.empty()) {
        return;
    }
    const FileSystem& fileSystem = FileSystem::instance();
    // A file is searched for by name in its parent: "C:\a\b.txt" with an empty pattern becomes the
    // folder "C:\a" and the search "b.txt".
    if (!m_path.isEmpty() && fileSystem.isFile(m_path)) {
        m_search = Xtl::WString(m_path.getName().c_str()) + m_search;
        m_path = m_path.getParent();
    }
    if (!m_path.isEmpty() && !fileSystem.isDirectory(m_path)) {
        LANG_THROW(Lang::Exception(Xtl::string_cast<std::string>(m_path.c_str()) + " is not a directory!"));
    }
    // Joins "C:\a" and "*" to "C:\a\*"; a path that already ends in a backslash gets no second
    // one.
    Xtl::WString text = m_path.c_str();
    if (!m_search.empty()) {
        if (!text.empty() && text.back() != u'\\') {
            text += u'\\';
        }
        text += m_search;
    } else if (!text.empty() && text.back() == u'\\') {
        // Without a pattern the search names the path itself, and FindFirstFileW does not accept a
        // trailing backslash.
        text.pop_back();
    }
    m_search = text;
    // If nothing is found the handle is INVALID_HANDLE_VALUE, so the iterator equals the end at
    // once and no exception is thrown.
    m_handle = FindFirstFileW(m_search.c_str(), &m_data);
    skipDots();
}

void DirectoryIteratorImpl::close()
{
    if (m_handle != INVALID_HANDLE_VALUE) {
        FindClose(m_handle); // a search handle's own close; raw, since iterators compare it
        // Marks the walk as finished and keeps the destructor from closing the handle again.
        m_handle = INVALID_HANDLE_VALUE;
    }
}

void DirectoryIteratorImpl::next()
{
    // The cached information belongs to the entry being left, so it is dropped before the move.
    m_stale = true;
    if (m_handle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!FindNextFileW(m_handle, &m_data)) {
        close();
        return;
    }
    skipDots();
}

void DirectoryIteratorImpl::skipDots()
{
    // A loop, because "." and ".." can follow each other. When the listing runs out, close() makes
    // the handle invalid and that ends the loop.
    while (m_handle != INVALID_HANDLE_VALUE && isDots(m_data.cFileName)) {
        if (!FindNextFileW(m_handle, &m_data)) {
            close();
        }
    }
}

const BY_HANDLE_FILE_INFORMATION& DirectoryIteratorImpl::getFileInfo()
{
    if (m_stale) {
        Rc::Local<::Win32::IoHandle> handle;
        handle.open(entryPath(), Io::OpenExisting, 0, Io::ShareNone);
        if (!GetFileInformationByHandle(handle.getHandle(), &m_info)) {
            throw ::Win32::Exception(GetLastError(), LANG_LOCATION);
        }
        // Cleared only after the query has succeeded, so after an exception the next call tries
        // again instead of returning old data.
        m_stale = false;
    }
    return m_info;
}

// ---------------------------------------------------------------------------------------

DirectoryIterator::DirectoryIterator() : m_impl(std::make_unique<DirectoryIteratorImpl>()) {}

DirectoryIterator::DirectoryIterator(const Path& directory, const Xtl::WString& pattern)
    : m_impl(std::make_unique<DirectoryIteratorImpl>(directory, pattern))
{}

DirectoryIterator::DirectoryIterator(const Path& directory, const char16_t* pattern)
    : DirectoryIterator(directory, Xtl::safeString(pattern))
{}

DirectoryIterator::DirectoryIterator(const Path& directory, const std::string& pattern)
    : DirectoryIterator(directory, Xtl::widen(pattern))
{}

// The null check has to come first because widen throws on a null pointer; null becomes an empty
// pattern.
DirectoryIterator::DirectoryIterator(const Path& directory, const char* pattern)
    : DirectoryIterator(directory, Xtl::widen(Xtl::safeString(pattern)))
{}

// Defined here because deleting the implementation needs its complete type, which the header does
// not have.
DirectoryIterator::~DirectoryIterator() = default;

DirectoryIterator& DirectoryIterator::operator++()
{
    m_impl->next();
    return *this;
}

bool DirectoryIterator::operator==(const DirectoryIterator& other) const
{
    // Two running searches have different handles, and finished ones share the invalid value,
    // which is what ends a loop against the end iterator.
    return m_impl->m_handle == other.m_impl->m_handle;
}

Path DirectoryIterator::operator*() const
{
    return m_impl->entryPath();
}

Path DirectoryIterator::getDirectory() const
{
    return m_impl->m_path;
}

Path DirectoryIterator::getName() const
{
    return Path(m_impl->m_data.cFileName);
}

bool DirectoryIterator::isDirectory() const
{
    return (m_impl->m_data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DirectoryIterator::isFile() const
{
    return !isDirectory();
}

bool DirectoryIterator::isReadOnly() const
{
    return (m_impl->m_data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

uint64_t DirectoryIterator::getSize() const
{
    const BY_HANDLE_FILE_INFORMATION& info = m_impl->getFileInfo();
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high half of 1 and a low half of 0 give 4294967296.
    return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

Time::DateTime DirectoryIterator::getCreationTime() const
{
    return dateTimeOf(m_impl->getFileInfo().ftCreationTime);
}

Time::DateTime DirectoryIterator::getLastAccessTime() const
{
    return dateTimeOf(m_impl->getFileInfo().ftLastAccessTime);
}

Time::DateTime DirectoryIterator::getLastWriteTime() const
{
    return dateTimeOf(m_impl->getFileInfo().ftLastWriteTime);
}

} // namespace System
