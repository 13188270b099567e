// The configuration program's registration as a client of the server on this computer, so that
// the server lists it among its clients (and, by its name, does not count it when it decides
// whether a stop request needs confirmation).
//
// Registrations are counted per machine, keyed by this computer's name: the first Register
// registers with the server, later ones only count, and the UnRegister that brings the count to
// zero unregisters and erases the entry. Nothing here ever starts a server: while this
// computer shows no server task window ("Tovik Task Window"), a registration is recorded with
// id -1 and the next Register tries again. Destroying the helper contacts nothing.
//
// A registration belongs to one run of one server: the entry keeps the server it was made with
// and that run's start id (IZelkServerRun). It is unregistered through that server only, and
// only while that server still answers the same start id; once that run has ended, its ids are
// another run's, so nothing is unregistered, and the next Register registers anew.
//
// The machine name sent to the server is this computer's name in lower case, or the whole text
// "Unknown Machine Name" when the name cannot be read; the client name is the one given, or
// "Unknown Client Name" for none or an empty one.
//
// Used from one thread; no locking.
#pragma once

#include "Mem/RefCount.h"

#include "com/Activation.h"
#include "com/Ref.h"
#include "contract/TovikServerLib.h"
#include "win32/Types.h"
#include "win32/process/System.h"
#include "win32/windows/Window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// One machine's registration: how many Register calls are outstanding, the id the server gave
// (-1: not registered), and the server and the start id of the run it was given by.
class ServerConnectionInfo : public Rc::IRefCount {
public:
    ServerConnectionInfo(int32_t registrations, SHORT clientInstanceId)
        : registrations(registrations), clientInstanceId(clientInstanceId)
    {}

    int32_t registrations;
    SHORT clientInstanceId;
    Com::Ref<ITovikServer> server; // null while not registered
    GUID startId{};                // null for a server that does not tell its run
};

// What ClientRegisterHelper asks of the system, replaceable for tests: the computer name
// (GetComputerNameA), the task window (FindWindowA) and the server's activation
// (CoCreateInstanceEx).
struct ClientRegisterServices {
    std::function<BOOL(LPSTR buffer, LPDWORD size)> computerName = GetComputerNameA;
    std::function<HWND(LPCSTR className, LPCSTR windowName)> findWindow = FindWindowA;
    std::function<HRESULT(REFCLSID, IUnknown*, DWORD, COSERVERINFO*, DWORD, MULTI_QI*)> createInstanceEx =
        CoCreateInstanceEx;
};

class ClientRegisterHelper {
public:
    using Services = ClientRegisterServices;

    static constexpr char unknownClientName[] = "Unknown Client Name";
    static constexpr char unknownMachineName[] = "Unknown Machine Name";
    static constexpr int serverStartLimitMs = 30000;

    // clientName: null or empty gives "Unknown Client Name".
    explicit ClientRegisterHelper(const char* clientName, Services services = Services());
    ClientRegisterHelper(const ClientRegisterHelper&) = delete;
    ClientRegisterHelper& operator=(const ClientRegisterHelper&) = delete;

    // Counts a registration and registers with the server when this machine has none yet (or
    // has one with id -1, or one whose server's run has ended). Always S_OK: when the server
    // cannot be reached nothing is stored.
    HRESULT Register();
    // Counts one registration down; at zero unregisters (UnregisterFromServer), erases the entry
    // and answers S_OK. E_FAIL when this machine has no entry or an exception occurs.
    HRESULT UnRegister();
    // Not built: writes its name to the debugger output and answers E_NOTIMPL.
    HRESULT UnRegisterAll();
    // Writes its name to the debugger output, then unregisters the named machine's entry (this
    // computer for null) whatever its count and erases it: S_OK, also when the machine has no
    // entry; E_FAIL when an exception occurs.
    HRESULT ForceUnRegister(const char* machineName = nullptr);
    // The registration. machineName: leading backslashes are skipped; a name that is this
    // computer's (in any letter case) while no task window exists sets the id to -1 and answers
    // S_OK without contacting anything. Otherwise activates the server on this machine, waits
    // up to 30 s for it to run, reads its start id and registers: the id, the server and the
    // start id are written into `info` (the server's answer to the registration is not used).
    // E_INVALIDARG for a null name; the activation's or the wait's failure.
    HRESULT RegisterWithServer(const char* machineName, ServerConnectionInfo& info);
    // Unregisters the entry's id through the server it registered with, when that server still
    // answers the run's start id; otherwise (never registered, or the run has ended) nothing is
    // sent. Lets go of the server and sets the id to -1. Always S_OK: the server's answer is not
    // used.
    HRESULT UnregisterFromServer(ServerConnectionInfo& info);
    // Whether the entry's registration still stands: it has an id and its server still answers
    // the start id of the run it registered with.
    static bool RegistrationStands(const ServerConnectionInfo& info);

    // This computer's name in lower case, empty when it cannot be read.
    std::string thisComputerName() const;
    // The entry of a machine (null when it has none).
    const ServerConnectionInfo* connectionInfo(const std::string& machineName) const;
    const std::string& clientName() const { return m_clientName; }
    const std::string& machineName() const { return m_machineName; }

private:
    std::map<std::string, Rc::Pointer<ServerConnectionInfo>> m_servers;
    std::string m_clientName;
    std::string m_machineName;
    Services m_services;
};
