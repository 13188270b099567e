// When a server run ends for want of clients, when it takes nobody new, and its identity.
//
// The automatic shutdown (AutoServerShutdown) stops the server when no client is left, but only
// once the run has had a client: the leaving of the run's last client stops it, and a server
// that activation started (-Embedding) and that has had no client by the end of its grace
// (counted from the moment it runs) stops then, unless a process holds a connection to it: then
// the grace counts again from the moment the last such connection closed. Until then nothing
// stops it for want of clients, so the client whose activation started it has the time to
// register, and a process that uses the server without registering keeps it.
//
// The leaving of the last client does not stop the run at once: it serves on for a linger (1 s),
// and a client that comes meanwhile (the next command of a script, a program started again) is
// served by it at once: its registration takes the run back, and so does its activation, after
// which the run waits for a client as a server that activation started does (its grace, and no
// end while a process holds a connection). Only a linger that nobody ends so decides the stop.
//
// From the moment a stop is decided (for want of clients, or asked for: a stop signal, the task
// window's command), the run takes nobody new: ClientRegister and the activation of TovikServer
// from another process answer CO_E_SERVER_STOPPING, so that an activator waits for this server
// to end and goes on to the next one instead of registering with one that ends. The decision
// and the registrations exclude each other: a registration under way holds the decision off,
// and one that begins after it is refused.
//
// The start id is made once per process: the identity of its run (IZelkServerRun).
#pragma once

#include "win32/sync/Lock.h"

#include "win32/Types.h"
#include "win32/Unique.h"
#include "win32/windows/Message.h"

#include "com/Guid.h"

#include <chrono>
#include <string>

#include <sys/stat.h>
#include <thread>

class ServerLifetime {
public:
    // How long a server started by activation waits for its first client.
    static constexpr std::chrono::milliseconds defaultGrace{5000};
    // How long a run whose last client left serves on before it stops.
    static constexpr std::chrono::milliseconds defaultLinger{1000};

    static ServerLifetime& instance();
    // The identity of this process's run.
    static const GUID& startId();

    // The start has succeeded (main thread). A server started by activation gets its grace: a
    // timer of the calling thread, whose end decides as a client's leaving does.
    void running(bool startedByActivation);
    // Test seams: the grace and the linger of the next runs (a linger of 0 stops at once).
    void setGraceForTest(std::chrono::milliseconds grace);
    void setLingerForTest(std::chrono::milliseconds linger);

    // A registration begins: false, and nothing counted, once a stop is decided. Each true answer
    // is followed by endRegistration, which says whether the client was registered.
    bool beginRegistration();
    void endRegistration(bool registered);
    // The two for a scope: false when the run takes no client; ends unregistered unless told.
    class Registration {
    public:
        explicit Registration(ServerLifetime& lifetime) : m_lifetime(lifetime), m_begun(lifetime.beginRegistration()) {}
        ~Registration()
        {
            if (m_begun) {
                m_lifetime.endRegistration(m_registered);
            }
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        explicit operator bool() const { return m_begun; }
        void registered() { m_registered = true; }

    private:
        ServerLifetime& m_lifetime;
        const bool m_begun;
        bool m_registered = false;
    };

    // Whether an activation from another process is taken; one taken while the run lingers
    // takes the run back.
    bool takesActivations();

    // A client has left: when the automatic shutdown is on, the run has had a client (or a server
    // started by activation has passed its grace), no registration is under way and the registry
    // holds no client, the run lingers, and stops at the linger's end unless a client came; it
    // says why and asks the module to stop.
    void clientLeft();

    // A line the server says of its own start or end: on the standard error stream (the terminal,
    // or the log when activation started the server), in the events log and in the trace.
    static void say(const std::string& line);

    // The state root is watched from the start of the run until watchRoot ends it: its removal
    // (or its move away) decides a stop whatever the clients, said in one line, and the run
    // writes nothing into it any more (its configuration is not saved at the stop). atStart is
    // the root as the run found it at its start: a root removed or replaced before the watch
    // began counts as removed too.
    void watchRoot(const std::string& root, const struct stat& atStart);
    void stopWatchingRoot();
    // Its root gone: the run stops, says so, and saves nothing.
    void rootWasRemoved(const std::string& root);
    bool rootRemoved();

    // A stop asked for by other means: from now on nobody new.
    void stopDecided();
    bool stopping();

    // Tests: a new run in this process (nothing decided, no client had).
    void reset();

private:
    ServerLifetime() = default;
    // The grace's end: stops the run, or answers how long to wait before asking again (a
    // process still holds a connection, or its last one went less than a grace ago).
    std::chrono::milliseconds graceEnded();
    // The decision; `why` names the cause in the trace. With `linger`, the run lingers first.
    void stopIfUnused(const std::string& why, bool linger = false);
    // Whether nothing holds the run: no stop decided yet, the automatic shutdown on, no
    // registration under way, a client had (or the grace over) and none registered.
    bool unused() ZELK_REQUIRES(m_lock);
    // Says the stop decided and asks the module to stop.
    static void announceStop(const std::string& why);
    // The linger's end: decides the stop, or answers how long the linger still has to run.
    std::chrono::milliseconds lingerEnded();
    // A client came while the run lingered (under m_lock): it serves on.
    void takenBack(const char* by) ZELK_REQUIRES(m_lock);
    // Sets a timer of the run's main thread (from any thread); false when there is none.
    bool setMainThreadTimer(std::chrono::milliseconds after, TIMERPROC procedure) ZELK_REQUIRES(m_lock);
    static void onGraceTimer(HWND, UINT, UINT_PTR id, DWORD);
    static void onLingerTimer(HWND, UINT, UINT_PTR id, DWORD);

    platform::Lock m_lock{"ServerLifetime::m_lock"};
    bool m_stopping ZELK_GUARDED_BY(m_lock) = false;
    bool m_hadClient ZELK_GUARDED_BY(m_lock) = false;
    bool m_graceOver ZELK_GUARDED_BY(m_lock) = false; // started by activation, and its grace ended
    int m_registering ZELK_GUARDED_BY(m_lock) = 0;
    bool m_rootRemoved ZELK_GUARDED_BY(m_lock) = false;
    std::thread m_rootWatch; // main thread only
    platform::UniqueFd m_rootWatchWake;
    std::chrono::milliseconds m_grace ZELK_GUARDED_BY(m_lock){defaultGrace};
    std::chrono::milliseconds m_linger ZELK_GUARDED_BY(m_lock){defaultLinger};
    DWORD m_mainThread ZELK_GUARDED_BY(m_lock) = 0; // the running run's, whose timers decide
    bool m_lingering ZELK_GUARDED_BY(m_lock) = false;
    std::chrono::steady_clock::time_point m_lingerEnd ZELK_GUARDED_BY(m_lock);
    std::string m_lingerWhy ZELK_GUARDED_BY(m_lock);
};
