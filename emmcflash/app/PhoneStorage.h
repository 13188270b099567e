// The NV backup file: a compound file that holds one phone's NV items as the download agent
// saved them.
//
// Layout: the stream "File_Version" (three 16-bit little-endian words 2, 0, 0) in the root; a
// device storage named "%08d" of the 16-bit device id (32767 gives "00032767", -1 gives
// "-0000001"); in it a configuration storage, "default" when this program writes it. The
// agent fills the configuration storage.
//
// Everything is transacted: nothing reaches the disk until the configuration, the device
// storage and the root are committed, in that order, by CPhoneStorage::Close(true) or by the
// destructors. Operations report failure by their results only.
#pragma once

#include "storage/Storage.h"

#include <cstdint>
#include <string>
#include <vector>

class CPhoneStorageFile {
public:
    // One configuration storage found in the file.
    struct ConfigurationEntry {
        int32_t deviceNumber;
        std::u16string name;
    };

    CPhoneStorageFile() = default;
    // Acts as Close(true); swallows what fails.
    virtual ~CPhoneStorageFile();
    CPhoneStorageFile(const CPhoneStorageFile&) = delete;
    CPhoneStorageFile& operator=(const CPhoneStorageFile&) = delete;

    // Opens an existing backup to read (its version stream must be there). False when a file is
    // open already.
    bool OpenRead(LPCWSTR path);
    // Opens an existing compound file to change; writes the version stream when it has none.
    bool OpenReadWrite(LPCWSTR path);

    // Reads the three version words, which are not compared with anything: true when the
    // stream opened.
    bool ReadFileVersion();
    // Creates the version stream with 2, 0, 0: true when the stream was created.
    bool WriteFileVersion();

    // The first configuration of the file (its device number as 16 bits, its storage name).
    bool GetFirstConfiguration(int16_t& deviceNumber, std::u16string& name);
    // Gathers the configuration storages of the devices, in the file's order, until the first
    // device number whose storage ("%08d") cannot be opened.
    void EnumerateConfigurations();
    // Gathers the numbers of the root's storages whose names read as decimal numbers ("%d"),
    // in the file's order.
    void EnumerateDevices();

    // Commits the root when asked and closes the file. Answers false when a commit that was
    // asked for failed (the file then stays as it was); a file opened to read has nothing to
    // commit. Closing a closed file does nothing.
    bool Close(bool commit);

    // The result of the last commit that failed (S_OK when none has): why a Close answered false.
    HRESULT GetCommitError() const { return m_commitError; }

    const std::vector<ConfigurationEntry>& GetConfigurations() const { return m_configurations; }
    const std::vector<int32_t>& GetDeviceNumbers() const { return m_deviceNumbers; }

    // The name of a device storage: "%08d" of the number.
    static std::u16string DeviceStorageName(int32_t deviceNumber);

protected:
    void MarkStale();

    IStorage* m_root = nullptr;
    HRESULT m_commitError = S_OK;

private:
    bool m_readOnly = false; // the root was opened to read
    std::vector<ConfigurationEntry> m_configurations;
    bool m_configurationsStale = true;
    std::vector<int32_t> m_deviceNumbers;
    bool m_deviceNumbersStale = true;
};

class CPhoneStorage : public CPhoneStorageFile {
public:
    CPhoneStorage() = default;
    // Acts as Close(true); swallows what fails.
    ~CPhoneStorage() override;

    // Opens the backup file at path to change it, or creates it anew (an existing file that is
    // no backup is replaced), with one device storage for the id and in it a new configuration
    // storage "default" (an existing one is replaced). Used by the backup.
    bool Create(LPCWSTR path, int16_t deviceId);
    // Opens a configuration of the open file; a null name is "Default_Phone_Configuration".
    // Used by the restore after OpenRead and GetFirstConfiguration.
    bool OpenConfiguration(int16_t deviceNumber, LPCWSTR name);
    // Commits the configuration and the device storage when asked (and one is open), releases
    // both, then closes the file. False when a commit that was asked for failed.
    bool Close(bool commit);

    // The open configuration storage, for the agent (null when none is open); the caller adds
    // a reference of its own for as long as it hands it on.
    IStorage* GetConfigurationStorage() const { return m_configurationStorage; }
    int16_t GetDeviceNumber() const { return m_deviceNumber; }

private:
    void ReleaseStorages();

    bool m_open = false;
    IStorage* m_deviceStorage = nullptr;
    IStorage* m_configurationStorage = nullptr;
    int16_t m_deviceNumber = -1;
    std::u16string m_configurationName;
};
