// The enumerations of the server's interfaces, with their values. Every one is 32 bits wide,
// as it crosses between processes; the category and port-status ones are bit sets.
#pragma once

#include <cstdint>

enum enTestComponent : int32_t {
    testCustom = 0,
    testLowDataGuard = 1,
    testHighDataGuard = 2,
    testReferenceCount = 3,
    testInstanceId = 4,
    testNumConnectionPointClients = 5,
};

// A bit set: accAll has every bit, accDisabled is a flag combined with a category.
enum enComponentCat : int32_t {
    accAll = -1,
    accNone = 0,
    accDisabled = 0x10000000,
    accPort = 1,
    accPhone = 2,
    accFilter = 4,
    accAgent = 8,
    accServer = 16,
    accClient = 32,
};

enum enThreadModel : int32_t {
    threadModelSingle = 0,
    threadModelMultiple = 1,
};

enum enPhoneModule : int32_t {
    pmNone = 0,
    pmAddressBook = 1,
    pmAudio = 2,
    pmCustom = 3,
    pmDiag = 4,
    pmDisplay = 5,
    pmKeys = 6,
    pmPhoneInfo = 7,
    pmKessory = 8,
    pmUserInfo = 9,
    pmVocoder = 10,
    pmStats = 11,
    pmAlmire = 12,
    pmStreamingDownload = 13,
    pmEfs = 14,
    pmMspKessory = 15,
    pmMspStreamingDownload = 16,
    pmEfsV2 = 17,
    pmEfsPrimary = 18,
    pmEfsAlternate = 19,
    pmEfsModAlternate = 20,
    pmItemFiles = 21,
    pmBackupList = 22,
};

enum enPhoneMode : int32_t {
    modeNone = 0,
    modeDataServices = 1,
    modeDownload = 2,
    modeDiagnostic = 3,
    modeDiagnosticOffline = 4,
    modeReset = 5,
    modeStreamDownload = 6,
    modeMspDownload = 7,
    modeMspDiagnostic = 8,
    modeMspDiagnosticOffline = 9,
    modeMspReset = 10,
    modeMspStreamDownload = 11,
};

enum enPhoneStatus : int32_t {
    phoneStatusNone = 0,
    phoneStatusInitializationInProgress = 1,
    phoneStatusPortNotPresent = 2,
    phoneStatusPhoneNotPresent = 3,
    phoneStatusPhoneNotSupported = 4,
    phoneStatusReady = 5,
    phoneStatusMspNotPresent = 6,
    phoneStatusMspReady = 7,
};

enum enLockMode : int32_t {
    lockModeBlock = 0,
    lockModeFail = 1,
};

enum enPortStateType : int32_t {
    ALL_PORTS = 0,
    DISABLED_PORTS = 1,
};

// A bit set: portConfigAll has every bit.
enum enPortConfigStatus : int32_t {
    portConfigAll = -1,
    portConfigNone = 0,
    portConfigStopped = 1,
    portConfigRunning = 2,
    portConfigPendingDisable = 4,
    portConfigDisabled = 8,
    portConfigWaitForPort = 16,
};

enum enServerStatus : int32_t {
    serverStatusStarting = 0,
    serverStatusRunning = 1,
    serverStatusStopping = 2,
};

// 10 is not used.
enum enServerEvent : int32_t {
    serverEventServerStarting = 0,
    serverEventServerRunning = 1,
    serverEventServerStopping = 2,
    serverEventUpdatePhoneStatus = 3,
    serverEventUpdatePortStatus = 4,
    serverEventUpdateListActiveObjects = 5,
    serverEventUpdateListPortConfigs = 6,
    serverEventPhoneEvent = 7,
    serverEventCount = 8,
    serverEventPhoneLockStatus = 9,
    serverEventUpdateMspStatus = 11,
    serverEventApsUseOnly = 12,
    serverEventUpdateIpServer = 13,
    serverEventUpdatePhonePortStatus = 14,
    serverEventFileSystemChange = 15,
};

enum mobileDetect : int32_t {
    mobileDetectPoll = 0,
    mobileDetectDSR = 1,
    mobileDetectPollDSR = 2,
};

enum portShutdown : int32_t {
    portShutdownNothing = 0,
    portShutdownRelease = 1,
    portShutdownDataMode = 2,
};

// The TCP diagnostic listener's modes, as get_TcpIpServerMode answers them: off, or how the
// listener's address and port were chosen (a given port 0 is the system's choice).
enum class TcpListenerMode : int32_t {
    off = 0,
    anyAddressSystemPort = 1,
    anyAddressGivenPort = 2,
    givenAddressSystemPort = 3,
    givenAddressGivenPort = 4,
};
