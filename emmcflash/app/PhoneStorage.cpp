/*
 * Keeps phone backups in a transacted compound file, as a tree of root, device storage and
 * configuration storage. The base class owns the root, the version stream and two lists of what
 * the file holds, which are filled on demand and marked stale whenever the file is opened or
 * closed. The derived class adds one open device and configuration pair on top of that root.
 * Changes travel upwards on closing, from configuration to device to root, and only the root's
 * commit puts them in the file. A null root pointer means that no file is open, and both classes
 * rely on it.
 */
#include "PhoneStorage.h"

#include "com/TaskMem.h"
#include "win32/process/DebugOutput.h"
#include "win32/text/SystemMessage.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr const char16_t* versionStreamName = u"File_Version";
constexpr const char16_t* defaultConfigurationName = u"default";
// Stands in for a null name in OpenConfiguration and differs from the name Create writes, so a
// configuration made by Create has to be opened by its own name.
constexpr const char16_t* unnamedConfigurationName = u"Default_Phone_Configuration";

constexpr DWORD readMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;           // 0x10010
constexpr DWORD readWriteMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE; // 0x10012
constexpr DWORD createMode = STGM_CREATE | readWriteMode;                                // 0x11012
// Streams of a compound file have no transacted mode, so the flag is left out here; what is
// written still waits for the commit of the root.
constexpr DWORD versionOpenMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;                 // 0x12
constexpr DWORD versionCreateMode = STGM_CREATE | versionOpenMode;                       // 0x1012

// Takes the pointer by reference and clears it, so releasing twice is harmless and the null tests
// elsewhere stay true.
void release(IStorage*& storage)
{
    if (storage != nullptr) {
        storage->Release();
    }
    storage = nullptr;
}

// The number a name reads as with "%d": blanks, a sign and at least one digit, whatever
// follows; false when it has none or the number does not fit 32 bits.
bool readDecimal(std::u16string_view name, int32_t& number)
{
    size_t at = 0;
    while (at < name.size() && (name[at] == u' ' || (name[at] >= u'\t' && name[at] <= u'\r'))) {
        ++at;
    }
    bool negative = false;
    if (at < name.size() && (name[at] == u'-' || name[at] == u'+')) {
        negative = name[at++] == u'-';
    }
    int64_t value = 0;
    size_t digits = 0;
    for (; at < name.size() && name[at] >= u'0' && name[at] <= u'9'; ++at, ++digits) {
        value = value * 10 + (name[at] - u'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the name is.
        // One more than INT32_MAX is let through because "-2147483648" needs it; without the minus
        // sign the range test below refuses the same digits.
        if (value > int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    // A name such as "abc" or a lone "-" ends here. The caller's number is left untouched on every
    // false answer.
    if (digits == 0) {
        return false;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN) {
        return false;
    }
    number = static_cast<int32_t>(value);
    return true;
}

// The trace of a close in a destructor that threw: what the commit was to keep may be lost.
// Call only in a catch.
void traceCloseFailure(const char* owner) noexcept
{
    try {
        try {
            // Throws the exception being handled once more to learn its type. With none in flight
            // this would end the program, hence the rule to call it only in a catch. The outer try
            // is needed because building the text can itself throw, and this function is noexcept.
            throw;
        } catch (const std::exception& failure) {
            platform::traceStep(std::string(owner) + ": the commit and close at destruction failed: " +
                                platform::withoutLineBreak(failure.what()));
        } catch (...) {
            platform::traceStep(std::string(owner) + ": the commit and close at destruction failed");
        }
    } catch (...) {
        // No memory for the line: the debugger output cannot be told either.
    }
}

} // namespace

CPhoneStorageFile::~CPhoneStorageFile()
{
    try {
        // For a CPhoneStorage the derived destructor has normally closed the file by now, so this
        // finds no root and does nothing.
        CPhoneStorageFile::Close(true);
    } catch (...) {
        traceCloseFailure("CPhoneStorageFile");
    }
}

std::u16string CPhoneStorageFile::DeviceStorageName(int32_t deviceNumber)
{
    char text[16];
    // The longest result, "-2147483648", takes 11 characters and the terminator, so 16 are enough.
    // The width of 8 includes the minus sign. The text is plain ASCII, so widening it one
    // character at a time is exact.
    const int length = std::snprintf(text, sizeof text, "%08d", deviceNumber);
    return std::u16string(text, text + length);
}

void CPhoneStorageFile::MarkStale()
{
    m_configurationsStale = true;
    m_deviceNumbersStale = true;
}

bool CPhoneStorageFile::OpenRead(LPCWSTR path)
{
    if (m_root != nullptr) {
        return false;
    }
    MarkStale();
    if (FAILED(StgOpenStorage(path, nullptr, readMode, nullptr, 0, &m_root))) {
        return false;
    }
    m_readOnly = true;
    // The version stream is the test for a backup: without it the file is closed again, whereas
    // OpenReadWrite adds the stream.
    if (!ReadFileVersion()) {
        release(m_root);
        return false;
    }
    return true;
}

bool CPhoneStorageFile::OpenReadWrite(LPCWSTR path)
{
    if (m_root != nullptr) {
        return false;
    }
    MarkStale();
    // Cleared before the open is tried, because Create goes on to make a new file when this open
    // fails, and Close commits only while the flag is false.
    m_readOnly = false;
    if (FAILED(StgOpenStorage(path, nullptr, readWriteMode, nullptr, 0, &m_root))) {
        return false;
    }
    if (!ReadFileVersion() && !WriteFileVersion()) {
        release(m_root);
        return false;
    }
    return true;
}

bool CPhoneStorageFile::ReadFileVersion()
{
    if (m_root == nullptr) {
        return false;
    }
    IStream* stream = nullptr;
    if (FAILED(m_root->OpenStream(versionStreamName, nullptr, versionOpenMode, 0, &stream))) {
        return false;
    }
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    uint16_t words[3] = {};
    for (uint16_t& word : words) {
        stream->Read(&word, sizeof word, nullptr);
    }
    stream->Release();
    return true;
}

bool CPhoneStorageFile::WriteFileVersion()
{
    if (m_root == nullptr) {
        return false;
    }
    IStream* stream = nullptr;
    if (FAILED(m_root->CreateStream(versionStreamName, versionCreateMode, 0, 0, &stream))) {
        return false;
    }
    for (const uint16_t word : {uint16_t{2}, uint16_t{0}, uint16_t{0}}) {
        // Split by hand, low byte first, so the file does not depend on the byte order of the
        // machine: the word 2 is stored as 02 00.
        const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
        stream->Write(bytes, sizeof bytes, nullptr);
    }
    stream->Commit(STGC_DEFAULT);
    stream->Release();
    return true;
}

bool CPhoneStorageFile::GetFirstConfiguration(int16_t& deviceNumber, std::u16string& name)
{
    if (m_configurationsStale) {
        EnumerateConfigurations();
    }
    if (m_configurations.empty()) {
        return false;
    }
    // Ids above 32767 survive the trip through the name: 65535 held as 16 bits is -1, is stored as
    // "-0000001", reads back as -1 and leads to the same storage name again.
    deviceNumber = static_cast<int16_t>(m_configurations.front().deviceNumber);
    name = m_configurations.front().name;
    return true;
}

void CPhoneStorageFile::EnumerateConfigurations()
{
    m_configurations.clear();
    if (m_root == nullptr) {
        return;
    }
    for (size_t index = 0;; ++index) {
        if (m_deviceNumbersStale) {
            EnumerateDevices();
        }
        if (index >= m_deviceNumbers.size()) {
            break;
        }
        // Every number is a device's, negative ones too: a device id from 32768 to 65535 was
        // written as a negative number, and its backup must be found again.
        const int32_t number = m_deviceNumbers[index];
        IStorage* device = nullptr;
        // The name is rebuilt from the number, not remembered: a storage called "7" is listed as 7
        // but looked for as "00000007". Entries gathered before a failure stay in the list, and
        // the next GetFirstConfiguration walks the file afresh.
        if (FAILED(
                m_root->OpenStorage(DeviceStorageName(number).c_str(), nullptr, readWriteMode, nullptr, 0, &device))) {
            return; // the walk stops here, and the configurations stay stale
        }
        IEnumSTATSTG* elements = nullptr;
        if (SUCCEEDED(device->EnumElements(0, nullptr, 0, &elements))) {
            STATSTG stat{};
            ULONG fetched = 0;
            while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
                if (stat.type == STGTY_STORAGE && stat.pwcsName != nullptr) {
                    m_configurations.push_back({number, stat.pwcsName});
                }
                // The enumerator allocates each name for the caller, so it is freed on every pass,
                // also for elements that were not kept; the list holds its own copy.
                CoTaskMemFree(stat.pwcsName);
            }
            elements->Release();
        }
        // The storage was opened exclusively, so OpenConfiguration could not open it while this
        // pointer lived.
        device->Release();
    }
    m_configurationsStale = false;
}

void CPhoneStorageFile::EnumerateDevices()
{
    m_deviceNumbers.clear();
    if (m_root == nullptr) {
        return;
    }
    IEnumSTATSTG* elements = nullptr;
    if (SUCCEEDED(m_root->EnumElements(0, nullptr, 0, &elements))) {
        STATSTG stat{};
        ULONG fetched = 0;
        while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
            int32_t number = 0;
            if (stat.type == STGTY_STORAGE && stat.pwcsName != nullptr && readDecimal(stat.pwcsName, number)) {
                m_deviceNumbers.push_back(number);
            }
            CoTaskMemFree(stat.pwcsName);
        }
        elements->Release();
    }
    m_deviceNumbersStale = false;
}

bool CPhoneStorageFile::Close(bool commit)
{
    m_configurations.clear();
    if (m_root == nullptr) {
        return true;
    }
    bool committed = true;
    if (commit && !m_readOnly) {
        const HRESULT hr = m_root->Commit(STGC_DEFAULT);
        committed = SUCCEEDED(hr);
        // Kept in a member because the root is released next, and releasing it without a commit
        // drops the pending changes.
        if (!committed) {
            m_commitError = hr;
        }
    }
    release(m_root);
    m_readOnly = false;
    MarkStale();
    return committed;
}

CPhoneStorage::~CPhoneStorage()
{
    try {
        // Must run before the base destructor, which knows only the root: the inner storages have
        // to be committed first for their changes to reach it.
        CPhoneStorage::Close(true);
    } catch (...) {
        traceCloseFailure("CPhoneStorage");
    }
}

void CPhoneStorage::ReleaseStorages()
{
    release(m_configurationStorage);
    release(m_deviceStorage);
}

bool CPhoneStorage::Create(LPCWSTR path, int16_t deviceId)
{
    if (m_root != nullptr) {
        return false;
    }
    // Opening comes first so that a file which already holds other devices keeps them; only when
    // that fails does createMode replace it.
    if (!OpenReadWrite(path)) {
        if (FAILED(StgCreateDocfile(path, createMode, 0, &m_root)) || !WriteFileVersion()) {
            release(m_root);
            MarkStale();
            return false;
        }
    }
    m_deviceNumber = deviceId;
    m_configurationName = defaultConfigurationName;
    const std::u16string deviceName = DeviceStorageName(deviceId);
    // Opens the device's storage if there is one, which keeps its other configurations, and
    // creates it otherwise.
    if (FAILED(m_root->OpenStorage(deviceName.c_str(), nullptr, readWriteMode, nullptr, 0, &m_deviceStorage)) &&
        FAILED(m_root->CreateStorage(deviceName.c_str(), createMode, 0, 0, &m_deviceStorage))) {
        CPhoneStorageFile::Close(false);
        return false;
    }
    if (FAILED(m_deviceStorage->CreateStorage(defaultConfigurationName, createMode, 0, 0, &m_configurationStorage))) {
        // The device storage goes before its root, and closing without a commit drops what was
        // changed since the file was opened.
        release(m_deviceStorage);
        CPhoneStorageFile::Close(false);
        return false;
    }
    // Set only once both storages are held, since Close uses both pointers on the strength of this
    // flag alone.
    m_open = true;
    return true;
}

bool CPhoneStorage::OpenConfiguration(int16_t deviceNumber, LPCWSTR name)
{
    if (m_root == nullptr || m_open) {
        return false;
    }
    MarkStale();
    m_deviceNumber = deviceNumber;
    m_configurationName = name != nullptr ? name : unnamedConfigurationName;
    if (FAILED(m_root->OpenStorage(DeviceStorageName(deviceNumber).c_str(), nullptr, readWriteMode, nullptr, 0,
                                   &m_deviceStorage))) {
        return false;
    }
    if (FAILED(m_deviceStorage->OpenStorage(m_configurationName.c_str(), nullptr, readWriteMode, nullptr, 0,
                                            &m_configurationStorage))) {
        // Otherwise the exclusive hold on the device storage would make the next attempt fail. The
        // root stays open, so the caller can try another name.
        release(m_deviceStorage);
        return false;
    }
    m_open = true;
    return true;
}

bool CPhoneStorage::Close(bool commit)
{
    bool committed = true;
    if (commit && m_open) {
        // Each commit only hands changes to the parent, so the order is inner to outer; the
        // reverse would leave the configuration's data out of the root.
        HRESULT hr = m_configurationStorage->Commit(STGC_DEFAULT);
        if (SUCCEEDED(hr)) {
            hr = m_deviceStorage->Commit(STGC_DEFAULT);
        }
        committed = SUCCEEDED(hr);
        if (!committed) {
            m_commitError = hr;
        }
    }
    // Released whether or not they were committed, so that no later close reaches for them.
    m_open = false;
    ReleaseStorages();
    // After a failed inner commit the root is closed without committing, so a half-saved backup
    // does not replace what the file held.
    const bool closed = CPhoneStorageFile::Close(commit && committed);
    return committed && closed;
}
