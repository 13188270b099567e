// The application and its thread: CWinThread's message loop with idle time, and CWinApp with
// its profile in the registry; CMutex and CSingleLock over named mutexes.
//
// The loop gives the thread's idle time to OnIdle (which ends the temporary window objects),
// passes each message to the bound windows' PreTranslateMessage, from the message's window up
// to the top, and ends with ExitInstance's code when WM_QUIT comes. The main window's end
// posts WM_QUIT.
//
// With SetRegistryKey, the profile calls read and write values of
// HKCU "Software\<key>\<application>\<section>"; without it they answer the defaults and
// write nothing.
#pragma once

#include "ui/mfc/Wnd.h"

#include "win32/registry/Registry.h"

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    ~CWinThread() override;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return m_exitCode; }
    virtual int Run();
    virtual BOOL PumpMessage();
    // Idle work; count is the number of calls since the last message. TRUE asks for more.
    virtual BOOL OnIdle(LONG count);
    virtual BOOL PreTranslateMessage(MSG* message);

    CWnd* m_pMainWnd = nullptr;
    MSG m_msgCur{};

protected:
    int m_exitCode = 0;
};

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    // The one application object of the process while it lives.
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    void SetRegistryKey(LPCTSTR key);
    void SetRegistryKey(UINT textId);
    // HKCU "Software\<key>\<application>" (created), or null without a registry key; the
    // caller closes it.
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(LPCTSTR section);

    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
    BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
    // *data is new BYTE[*bytes] for the caller to delete[]; FALSE (and null) when absent.
    BOOL GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes);
    BOOL WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes);

    CString m_pszAppName;
    CString m_pszRegistryKey;
    CString m_pszProfileName;
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
// Runs the application object: InitInstance, then Run, or ExitInstance when InitInstance
// answered FALSE.
int AfxWinMain();

// ---- Synchronisation ----
class CSyncObject : public CObject {
public:
    ~CSyncObject() override;
    virtual BOOL Lock(DWORD timeout = INFINITE);
    virtual BOOL Unlock() = 0;
    HANDLE m_hObject = nullptr;
};

class CMutex : public CSyncObject {
public:
    explicit CMutex(BOOL initiallyOwn = FALSE, LPCTSTR name = nullptr, LPSECURITY_ATTRIBUTES attributes = nullptr);
    BOOL Unlock() override;
};

// Holds a lock of the object while it lives (once locked).
class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock(DWORD timeout = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const { return m_bAcquired; }

private:
    CSyncObject* m_pObject;
    BOOL m_bAcquired = FALSE;
};
