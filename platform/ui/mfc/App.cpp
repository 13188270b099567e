/*
 * Runs the process from AfxWinMain: the registered application object is set up by InitInstance,
 * then Run alternates idle work with pumping messages until a pump reports the quit. The
 * application object must be constructed before AfxWinMain, as its constructor is what registers
 * it; each thread object likewise registers itself for its own thread. Profile calls open a
 * registry key for the section, do one read or write and close it again, keeping no handle between
 * calls. The lock classes wrap a kernel handle, and CSingleLock remembers whether it has to
 * release.
 */
#include "ui/mfc/App.h"

#include "win32/Unique.h"
#include "win32/sync/Mutex.h"

#include <atomic>
#include <cstring>

namespace {

// Set only from null and cleared only by the object it names, so a second CWinApp neither replaces
// the first nor unregisters it.
std::atomic<CWinApp*> theApp{nullptr};
// One pointer per thread: AfxGetThread answers null on a thread that has constructed no
// CWinThread.
thread_local CWinThread* threadObject = nullptr;

// Null becomes empty text, so callers for which null has its own meaning must test the pointer
// before converting.
std::u16string wide(LPCTSTR text)
{
    return afx::toWide(text ? std::basic_string_view<TCHAR>(text) : std::basic_string_view<TCHAR>());
}

} // namespace

// ---- CWinThread ----

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::CWinThread()
{
    threadObject = this;
}

CWinThread::~CWinThread()
{
    // A later object on the same thread may have taken the slot; that one must stay registered.
    if (threadObject == this) {
        threadObject = nullptr;
    }
}

BOOL CWinThread::OnIdle(LONG)
{
    CWnd::DeleteTempMap();
    CMenu::DeleteTempMap();
    // FALSE ends the idle round after one call; an override returning TRUE is called again while
    // the queue stays empty.
    return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG* message)
{
    // A thread message has a null hwnd, so it skips the loop and is dispatched normally. For an
    // owned popup GetParent gives the owner, so the walk goes on into the owner's windows.
    for (HWND window = message->hwnd; window; window = GetParent(window)) {
        CWnd* bound = CWnd::FromHandlePermanent(window);
        if (bound && bound->PreTranslateMessage(message)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CWinThread::PumpMessage()
{
    if (!afx::getMessage(&m_msgCur, nullptr, 0, 0)) {
        // WM_QUIT carries the code given to PostQuitMessage in wParam; ExitInstance returns it by
        // default.
        m_exitCode = static_cast<int>(m_msgCur.wParam);
        return FALSE;
    }
    if (!PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        afx::dispatchMessage(&m_msgCur);
    }
    return TRUE;
}

int CWinThread::Run()
{
    for (;;) {
        MSG waiting;
        LONG idleCount = 0;
        // PM_NOREMOVE leaves the message for PumpMessage to take. Once OnIdle declines,
        // PumpMessage is entered with an empty queue and waits there.
        while (!afx::peekMessage(&waiting, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idleCount++)) {
        }
        do {
            if (!PumpMessage()) {
                return ExitInstance();
            }
        } while (afx::peekMessage(&waiting, nullptr, 0, 0, PM_NOREMOVE));
    }
}

// ---- CWinApp ----

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName)
{
    CWinApp* none = nullptr;
    theApp.compare_exchange_strong(none, this);
}

CWinApp::~CWinApp()
{
    CWinApp* self = this;
    theApp.compare_exchange_strong(self, nullptr);
}

void CWinApp::SetRegistryKey(LPCTSTR key)
{
    m_pszRegistryKey = key;
    // Copied at this moment: changing m_pszAppName afterwards does not move the profile.
    m_pszProfileName = m_pszAppName;
}

void CWinApp::SetRegistryKey(UINT textId)
{
    CString key;
    key.LoadString(textId);
    SetRegistryKey(key);
}

HKEY CWinApp::GetAppRegistryKey()
{
    if (m_pszRegistryKey.IsEmpty()) {
        return nullptr;
    }
    // Key "K" and profile name "P" give "Software\K\P"; RegCreateKeyExW makes whichever levels are
    // missing.
    std::u16string path = u"Software\\" + wide(m_pszRegistryKey) + u"\\" + wide(m_pszProfileName);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

HKEY CWinApp::GetSectionKey(LPCTSTR section)
{
    // The application key may close on return, because the section's handle stays valid without
    // its parent's.
    const platform::UniqueRegKey app(GetAppRegistryKey());
    if (!app) {
        return nullptr;
    }
    std::u16string name = wide(section);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(app.get(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr);
    return status == ERROR_SUCCESS ? key : nullptr;
}

namespace {

// A value of the section (closed after): its type and bytes; false when absent.
bool readValue(const platform::UniqueRegKey& section, LPCTSTR entry, DWORD& type, std::vector<BYTE>& data)
{
    if (!section) {
        return false;
    }
    std::u16string name = wide(entry);
    DWORD size = 0;
    // With no buffer the call only reports the size in bytes.
    bool found = RegQueryValueExW(section.get(), name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found) {
        data.resize(size);
        found = RegQueryValueExW(section.get(), name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
        // Size now holds what the second call reported, so a value that shrank in between is not
        // padded. One that grew fails with ERROR_MORE_DATA and counts as absent.
        data.resize(size);
    }
    return found;
}

BOOL writeValue(const platform::UniqueRegKey& section, LPCTSTR entry, DWORD type, const BYTE* data, DWORD size)
{
    if (!section) {
        return FALSE;
    }
    std::u16string name = wide(entry);
    LSTATUS status = RegSetValueExW(section.get(), name.c_str(), 0, type, data, size);
    return status == ERROR_SUCCESS;
}

} // namespace

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    // The temporary key object lives until the whole condition is evaluated, so the handle is open
    // throughout the read.
    if (!readValue(platform::UniqueRegKey(GetSectionKey(section)), entry, type, data) || type != REG_DWORD ||
        data.size() != sizeof(DWORD)) {
        return static_cast<UINT>(defaultValue);
    }
    DWORD value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value)
{
    // Negative numbers survive the round trip: -1 is stored as 0xFFFFFFFF, and GetProfileInt's
    // UINT cast back to int is -1 again.
    DWORD stored = static_cast<DWORD>(value);
    return writeValue(platform::UniqueRegKey(GetSectionKey(section)), entry, REG_DWORD,
                      reinterpret_cast<const BYTE*>(&stored), sizeof stored);
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!readValue(platform::UniqueRegKey(GetSectionKey(section)), entry, type, data) || type != REG_SZ) {
        return CString(defaultValue);
    }
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    // Cuts at the first null, since stored strings normally include their terminator: "ab" is 6
    // bytes, read as 3 units and cut to 2. Without a stored terminator the string's own ends the
    // scan.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return CString(afx::fromWide(text));
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value)
{
    if (!entry) { // no entry: the whole section goes
        const platform::UniqueRegKey app(GetAppRegistryKey());
        if (!app) {
            return FALSE;
        }
        std::u16string name = wide(section);
        LSTATUS status = RegDeleteTreeW(app.get(), name.c_str());
        return status == ERROR_SUCCESS;
    }
    // This creates the section if it is missing, even when the entry is only to be deleted.
    const platform::UniqueRegKey key(GetSectionKey(section));
    if (!value) { // no value: the entry goes
        if (!key) {
            return FALSE;
        }
        std::u16string name = wide(entry);
        LSTATUS status = RegDeleteValueW(key.get(), name.c_str());
        return status == ERROR_SUCCESS;
    }
    std::u16string text = wide(value);
    // The size is in bytes and counts the terminator: "ab" gives (2 + 1) * 2 = 6.
    return writeValue(key, entry, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// An empty stored value still answers TRUE, with *bytes 0 and a one-byte block that the caller
// must delete[] too.
BOOL CWinApp::GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes)
{
    *data = nullptr;
    *bytes = 0;
    DWORD type = 0;
    std::vector<BYTE> stored;
    if (!readValue(platform::UniqueRegKey(GetSectionKey(section)), entry, type, stored) || type != REG_BINARY) {
        return FALSE;
    }
    *data = new BYTE[stored.size() ? stored.size() : 1];
    std::memcpy(*data, stored.data(), stored.size());
    *bytes = static_cast<UINT>(stored.size());
    return TRUE;
}

BOOL CWinApp::WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes)
{
    return writeValue(platform::UniqueRegKey(GetSectionKey(section)), entry, REG_BINARY, data, bytes);
}

CWinApp* AfxGetApp()
{
    return theApp.load();
}

CWinThread* AfxGetThread()
{
    return threadObject;
}

int AfxWinMain()
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        return -1;
    }
    if (!app->InitInstance()) {
        // InitInstance may have failed after creating the main window; it is destroyed before
        // ExitInstance, and no loop runs.
        if (app->m_pMainWnd) {
            app->m_pMainWnd->DestroyWindow();
        }
        return app->ExitInstance();
    }
    return app->Run();
}

// ---- Synchronisation ----

CSyncObject::~CSyncObject()
{
    if (m_hObject) {
        CloseHandle(m_hObject); // the object's public handle, which its users may have reset
    }
}

BOOL CSyncObject::Lock(DWORD timeout)
{
    DWORD waited = WaitForSingleObject(m_hObject, timeout);
    // WAIT_ABANDONED_0 means the previous owner thread ended without releasing; the mutex is now
    // held here all the same, so it counts as locked. A timeout or a failed wait gives FALSE.
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0;
}

CMutex::CMutex(BOOL initiallyOwn, LPCTSTR name, LPSECURITY_ATTRIBUTES attributes)
{
    std::u16string named = wide(name);
    // A null name must reach the call as null to make an unnamed mutex. If the name already
    // exists, that mutex is opened and initiallyOwn is ignored.
    m_hObject = CreateMutexW(attributes, initiallyOwn, name ? named.c_str() : nullptr);
}

BOOL CMutex::Unlock()
{
    // Succeeds only on the thread that owns the mutex.
    return ReleaseMutex(m_hObject);
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_pObject(object)
{
    if (initialLock) {
        Lock();
    }
}

CSingleLock::~CSingleLock()
{
    Unlock();
}

BOOL CSingleLock::Lock(DWORD timeout)
{
    // Locking again while held does not wait again, so one Unlock is enough to balance it.
    if (!m_bAcquired) {
        m_bAcquired = m_pObject->Lock(timeout);
    }
    return m_bAcquired;
}

BOOL CSingleLock::Unlock()
{
    if (m_bAcquired) {
        // A failed release leaves the lock marked as held, and the destructor tries once more.
        m_bAcquired = !m_pObject->Unlock();
    }
    return !m_bAcquired;
}
