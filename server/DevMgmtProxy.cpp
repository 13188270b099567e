/*
 * Loads a device management library at run time and forwards port listing and pattern matching to
 * the functions it exports. load() has to come first: until it has bound a function, the matching
 * call answers null or RegexParseNotBound. Port lists come back in the library's own memory and
 * are copied into vectors before they are released.
 */
#include "DevMgmtProxy.h"

#include "win32/LastError.h"
#include "win32/modules/Library.h"
#include "win32/process/System.h"

namespace {

constexpr char16_t libraryName[] = u"ZELKDevMgmt.dll";
constexpr DWORD longestPath = 32767;

// The drive and folder of the running program, with its closing separator.
std::u16string programFolder()
{
    std::u16string path(longestPath + 1, u'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // The call answers 0 on failure and the buffer size when the path was cut off; both leave an
    // empty path and so an empty folder. Otherwise "C:\App\server.exe" gives "C:\App\".
    path.resize(length < path.size() ? length : 0);
    size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator + 1);
}

// Copies a library's list and releases it.
std::unique_ptr<std::vector<CPortDescription>> copied(DevMgmtPortList* list)
{
    // Null stays null, so a caller can tell "no list" from a list without ports.
    if (!list) {
        return nullptr;
    }
    struct Release {
        void operator()(DevMgmtPortList* l) const
        {
            // The list goes back through its own release function, since the library allocated it.
            if (l->release) {
                l->release(l);
            }
        }
    };
    std::unique_ptr<DevMgmtPortList, Release> owned(list); // released also when a copy throws
    auto ports = std::make_unique<std::vector<CPortDescription>>();
    ports->reserve(list->count);
    // A list with a count but no records gives an empty vector, and null strings in a record
    // become empty ones.
    for (uint32_t i = 0; i < list->count && list->records; ++i) {
        const DevMgmtPortRecord& record = list->records[i];
        ports->push_back(
            {record.description ? record.description : u"", record.portName ? record.portName : u"", record.fast});
    }
    return ports;
}

} // namespace

CDevMgmtProxy::CDevMgmtProxy() : m_folder(programFolder()) {}

CDevMgmtProxy::CDevMgmtProxy(std::u16string folder) : m_folder(std::move(folder))
{
    // libraryPath() appends the file name directly, so a folder that is not empty must end in a
    // separator: "C:\App" becomes "C:\App\".
    if (!m_folder.empty() && m_folder.back() != u'\\' && m_folder.back() != u'/') {
        m_folder += u'\\';
    }
}

CDevMgmtProxy::~CDevMgmtProxy()
{
    if (m_module) {
        FreeLibrary(m_module);
    }
}

std::u16string CDevMgmtProxy::libraryPath() const
{
    return m_folder + libraryName;
}

DWORD CDevMgmtProxy::load()
{
    // One attempt per object: later calls repeat the first result, even a failure, without trying
    // again.
    if (!m_loadTried) {
        m_loadTried = true;
        m_loadResult = bindLibrary();
    }
    return m_loadResult;
}

DWORD CDevMgmtProxy::bindLibrary()
{
    m_module = LoadLibraryW(libraryPath().c_str());
    if (!m_module) {
        return GetLastError();
    }
    auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(GetProcAddress(m_module, name));
        return function != nullptr;
    };
    // These four are required. The search stops at the first one missing, and the module stays
    // loaded until the destructor frees it.
    if (!bind(m_getPortList, ZELK_DEVMGMT_GET_PORT_LIST) || !bind(m_getPortListCom, ZELK_DEVMGMT_GET_PORT_LIST_COM) ||
        !bind(m_getPortListModem, ZELK_DEVMGMT_GET_PORT_LIST_MODEM) ||
        !bind(m_deviceParse, ZELK_DEVMGMT_DEVICE_PARSE)) {
        return ERROR_INVALID_ADDRESS;
    }
    // Optional, so its result is ignored: without it load() still succeeds and deviceParseVec
    // answers RegexParseNotBound.
    bind(m_deviceParseVec, ZELK_DEVMGMT_DEVICE_PARSE_VEC);
    return ERROR_SUCCESS;
}

DWORD CDevMgmtProxy::isAvailable() const
{
    // Mapped as data, so none of the library's code runs and m_module is untouched. Success shows
    // that the file can be opened, not that load() will find the functions it needs.
    HMODULE data = LoadLibraryExW(libraryPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!data) {
        return GetLastError();
    }
    FreeLibrary(data);
    return ERROR_SUCCESS;
}

std::unique_ptr<std::vector<CPortDescription>> CDevMgmtProxy::getPortList(const GUID& interfaceClass,
                                                                          unsigned int kind) const
{
    // Null means either that the function is not bound or that the library returned no list.
    return m_getPortList ? copied(m_getPortList(interfaceClass, kind)) : nullptr;
}

std::unique_ptr<std::vector<CPortDescription>> CDevMgmtProxy::getPortListCom(unsigned int kind) const
{
    return m_getPortListCom ? copied(m_getPortListCom(kind)) : nullptr;
}

std::unique_ptr<std::vector<CPortDescription>> CDevMgmtProxy::getPortListModem(unsigned int kind) const
{
    return m_getPortListModem ? copied(m_getPortListModem(kind)) : nullptr;
}

RegexParseStatus CDevMgmtProxy::deviceParse(const char16_t* text, const char16_t* pattern, bool ignoreCase,
                                            RegexMatchType matchType) const
{
    return m_deviceParse ? m_deviceParse(text, pattern, ignoreCase, matchType) : RegexParseNotBound;
}

RegexParseStatus CDevMgmtProxy::deviceParseVec(const char16_t* text, std::vector<CRegexOnDevice>& patterns,
                                               bool ignoreCase, RegexMatchType matchType) const
{
    if (!m_deviceParseVec) {
        return RegexParseNotBound;
    }
    // Holds borrowed pointers into the strings of patterns, in the same order, so patterns must
    // not change until the call returns.
    std::vector<const char16_t*> texts;
    texts.reserve(patterns.size());
    for (const CRegexOnDevice& regex : patterns) {
        texts.push_back(regex.pattern.c_str());
    }
    return m_deviceParseVec(text, texts.data(), static_cast<uint32_t>(texts.size()), ignoreCase, matchType);
}
