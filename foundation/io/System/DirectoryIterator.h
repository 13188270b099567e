// Walks the entries of one directory whose names match a pattern, skipping "." and "..".
//
//     for (System::DirectoryIterator it(folder, u"*.config"), end; it != end; ++it) {
//         use(*it);   // the entry's full path
//     }
//
// Entries come in the order of their names compared without regard to case. An iterator
// built on a file yields exactly that file. Every finished iterator equals the end iterator.
#pragma once

#include "System/Path.h"
#include "System/Time/DateTime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace System {

class DirectoryIteratorImpl;

class DirectoryIterator {
public:
    // The end iterator.
    DirectoryIterator();
    // The entries of directory that match pattern ('*' and '?' wildcards; letters in any
    // case). A file as directory: the pattern follows its name, in its parent. A path that
    // names neither a directory nor a file throws Lang::Exception "<path> is not a directory!".
    DirectoryIterator(const Path& directory, const Xtl::WString& pattern);
    DirectoryIterator(const Path& directory, const char16_t* pattern);
    DirectoryIterator(const Path& directory, const std::string& pattern);
    DirectoryIterator(const Path& directory, const char* pattern);
    ~DirectoryIterator();

    DirectoryIterator(const DirectoryIterator&) = delete;
    DirectoryIterator& operator=(const DirectoryIterator&) = delete;

    // The next entry; after the last one the iterator is at its end.
    DirectoryIterator& operator++();

    // Iterators are equal when they hold the same search; all finished ones are equal.
    bool operator==(const DirectoryIterator& other) const;
    bool operator!=(const DirectoryIterator& other) const { return !(*this == other); }

    // The entry's full path: the directory joined with its name. A name that the path grammar
    // refuses throws System::Path::Exception.
    Path operator*() const;
    Path getDirectory() const;
    Path getName() const;

    // From the entry's listing.
    bool isDirectory() const;
    bool isFile() const;
    bool isReadOnly() const;

    // From the entry opened for queries (a directory entry cannot be opened that way and
    // throws Win32::Exception).
    uint64_t getSize() const;
    Time::DateTime getCreationTime() const;
    Time::DateTime getLastAccessTime() const;
    Time::DateTime getLastWriteTime() const;

private:
    std::unique_ptr<DirectoryIteratorImpl> m_impl;
};

} // namespace System
