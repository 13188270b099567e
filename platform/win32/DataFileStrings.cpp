/*
 * Reads the string tables a library carries in its ELF section straight from the file, without
 * loading the library. The path runs from the ELF header to the section headers, then to the
 * section names, and each section with the wanted name is unpacked into the caller's list. Reads
 * go through readAt, which refuses a range outside the file, and one unreadable section empties
 * the whole result.
 */
#include "win32/DataFileStrings.h"

#include "win32/Errors.h"
#include "win32/FileApi.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::resources {
namespace {

// An open file, closed at the end of the scope.
struct FileDescriptor {
    // Negative when the open failed; the destructor then closes nothing.
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Reads exactly `size` bytes at `offset` of a file of `fileSize` bytes.
bool readAt(int fd, uint64_t fileSize, uint64_t offset, void* into, size_t size)
{
    // Written as a subtraction so that offset plus size cannot wrap around. With a file of 100
    // bytes, offset 90 and size 20, 20 exceeds the remaining 10 and the read is refused.
    if (offset > fileSize || size > fileSize - offset) {
        return false;
    }
    auto* out = static_cast<unsigned char*>(into);
    size_t done = 0;
    // pread may deliver less than asked, so the loop goes on from where the last read ended.
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero bytes means the file ended early, as when it shrank after its size was taken.
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Built byte by byte, so neither alignment nor the machine's byte order matters: 01 02 00 00 gives
// 0x0201, which is 513.
uint32_t littleEndian32(const unsigned char* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The packed tables of a section's bytes, appended to entries; false when they do not read.
bool unpack(const std::vector<unsigned char>& bytes, std::vector<std::pair<UINT, std::u16string>>& entries)
{
    // One set for all tables of the section, so an id repeated in a second table is refused too.
    std::set<UINT> ids;
    size_t at = 0;
    const auto take32 = [&](uint32_t& value) {
        // The position never passes the end, so this subtraction cannot wrap.
        if (bytes.size() - at < 4) {
            return false;
        }
        value = littleEndian32(bytes.data() + at);
        at += 4;
        return true;
    };
    while (at < bytes.size()) {
        // The linker may pad between the tables of two objects.
        if (bytes[at] == 0) {
            // A table starts with 'Z', so a zero byte here can only be padding.
            ++at;
            continue;
        }
        if (bytes.size() - at < 4 || std::memcmp(bytes.data() + at, dataFileStringsMagic, 4) != 0) {
            return false;
        }
        at += 4;
        uint32_t count = 0;
        if (!take32(count)) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id = 0;
            uint32_t length = 0;
            // The length is compared with half the remaining bytes, because doubling it could
            // overflow 32 bits. With 5 bytes left a length of 2 passes and 3 fails. The test also
            // comes before the string is allocated.
            if (!take32(id) || !take32(length) || id > 0xFFFF || !ids.insert(id).second ||
                (bytes.size() - at) / 2 < length) {
                return false;
            }
            std::u16string text(length, u'\0');
            for (uint32_t k = 0; k < length; ++k, at += 2) {
                text[k] = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
            }
            entries.emplace_back(static_cast<UINT>(id), std::move(text));
        }
    }
    return true;
}

} // namespace

DWORD readDataFileStrings(const std::string& nativePath, std::vector<std::pair<UINT, std::u16string>>& entries)
{
    entries.clear();
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the regular-file test
    // below then refuses such a file.
    const FileDescriptor file{::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        return errorFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    ElfW(Ehdr) header{};
    // The ElfW structures have the layout of this build's word size, so a file of the other class
    // would be misread.
    if (!readAt(file.fd, size, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    if (header.e_shoff == 0 || header.e_shnum == 0) {
        return ERROR_SUCCESS; // no sections listed: no tables
    }
    // The headers are read as one array, which works only when the file's entry size equals the
    // structure's.
    if (header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum) {
        return ERROR_BAD_EXE_FORMAT;
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!readAt(file.fd, size, header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) {
        return ERROR_BAD_EXE_FORMAT;
    }
    const ElfW(Shdr)& names = sections[header.e_shstrndx];
    std::vector<char> nameBytes(static_cast<size_t>(names.sh_size) + 1, '\0');
    if (names.sh_size > size || !readAt(file.fd, size, names.sh_offset, nameBytes.data(), names.sh_size)) {
        return ERROR_BAD_EXE_FORMAT;
    }
    for (const ElfW(Shdr)& section : sections) {
        // The name must start inside the name table; the extra zero byte after the table ends the
        // comparison at the latest.
        if (section.sh_name >= names.sh_size ||
            std::strcmp(nameBytes.data() + section.sh_name, dataFileStringsSection) != 0) {
            continue;
        }
        // A NOBITS section occupies no bytes in the file, so its offset leads to no data of its
        // own.
        if (section.sh_type == SHT_NOBITS || section.sh_size > size) {
            return ERROR_BAD_EXE_FORMAT;
        }
        std::vector<unsigned char> bytes(static_cast<size_t>(section.sh_size));
        if (!readAt(file.fd, size, section.sh_offset, bytes.data(), bytes.size()) || !unpack(bytes, entries)) {
            // Also drops what earlier sections of the same name delivered.
            entries.clear();
            return ERROR_BAD_EXE_FORMAT;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace platform::resources
