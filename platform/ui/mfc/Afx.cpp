/*
 * Carries out the run-time work of an MFC-style layer: text conversion, printf-style formatting,
 * class records, exceptions, and table-driven dispatch of messages, control events and interface
 * requests. The dispatch tables share one shape: a static array ended by a zero entry and linked
 * to the base class's table, searched from the most derived class, so the first match wins.
 * Interface requests also work with a reference count whose fall to zero finalizes the object.
 * Formatting goes from Format through FormatV to a UTF-16 walk that takes arguments from one
 * shared va_list, so they must be read strictly in format order.
 */
#include "ui/mfc/Afx.h"

#include "ui/Input.h"
#include "win32/modules/Resources.h"
#include "win32/text/Format.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <optional>

namespace afx {

TString fromWide(std::u16string_view text)
{
#if ZELK_WIDE_STRING
    return TString(text);
#else
    return platform::toAnsi(text);
#endif
}

std::u16string toWide(std::basic_string_view<TCHAR> text)
{
#if ZELK_WIDE_STRING
    return std::u16string(text);
#else
    return platform::fromAnsi(text);
#endif
}

} // namespace afx

BOOL CString::LoadString(UINT id)
{
    LPCWSTR found = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself in found
    // instead of copying. That text need not end in NUL, so the returned length must bound it.
    int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&found), 0);
    if (length <= 0) {
        return FALSE;
    }
    text = afx::fromWide(std::u16string_view(found, static_cast<size_t>(length)));
    return TRUE;
}

// Records are compared by address, so each class must have exactly one. A class counts as derived
// from itself, and a null base gives FALSE because the loop stops before comparing null.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    for (const CRuntimeClass* type = this; type; type = type->m_pfnGetBaseClass ? type->m_pfnGetBaseClass() : nullptr) {
        if (type == base) {
            return TRUE;
        }
    }
    return FALSE;
}

// The root of each class chain: the null base getter ends the walk in IsDerivedFrom, and the null
// creator makes CreateObject return null.
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};

const CRuntimeClass* CObject::GetThisClass()
{
    return &classCObject;
}

const CRuntimeClass* CObject::GetRuntimeClass() const
{
    return &classCObject;
}

BOOL CException::GetErrorMessage(LPTSTR text, UINT size, UINT* helpContext) const
{
    if (helpContext) {
        *helpContext = 0;
    }
    // The buffer is emptied even though there is no text, so a caller that ignores the FALSE still
    // reads a terminated string.
    if (text && size > 0) {
        text[0] = 0;
    }
    return FALSE;
}

// Picks the text in order: the exception's own, then the string resource messageId, then a fixed
// sentence. An id of 0 means no resource was given.
int CException::ReportError(UINT type, UINT messageId) const
{
    TCHAR text[1024];
    CString shown;
    if (GetErrorMessage(text, 1024)) {
        shown = text;
    } else if (messageId == 0 || !shown.LoadString(messageId)) {
        shown = _T("An unsupported operation was attempted.");
    }
    std::u16string wide = afx::toWide(shown.str());
    return MessageBoxW(GetActiveWindow(), wide.c_str(), nullptr, type);
}

BOOL COleDispatchException::GetErrorMessage(LPTSTR text, UINT size, UINT* helpContext) const
{
    if (helpContext) {
        *helpContext = 0;
    }
    // Size 0 must be turned away here, since size - 1 below is unsigned and would wrap to a huge
    // count.
    if (!text || size == 0) {
        return FALSE;
    }
    // One place is kept for the NUL: with size 4, "abcdef" is stored as "abc" plus the terminator,
    // and the call still returns TRUE.
    size_t count = std::min(static_cast<size_t>(m_strDescription.GetLength()), static_cast<size_t>(size - 1));
    std::copy_n(static_cast<LPCTSTR>(m_strDescription), count, text);
    text[count] = 0;
    return TRUE;
}

void AfxThrowUserException()
{
    // Thrown by pointer, so handlers must catch a pointer type such as CException* and release the
    // object with Delete.
    throw new CUserException;
}

// The result is set to E_FAIL whatever the code, and the help id is not kept. A null description
// becomes an empty string through CString's constructor.
void AfxThrowOleDispatchException(WORD code, LPCTSTR description, UINT)
{
    throw new COleDispatchException(CString(description), E_FAIL, code);
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::findEntry(UINT message, UINT code, UINT id) const
{
    // Only these two messages are told apart by code and id. For others, such as WM_TIMER, the
    // first entry with the message number matches and its zero code and ids are ignored.
    bool byId = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry) {
            if (entry->nMessage != message) {
                continue;
            }
            // Table order decides between overlapping entries: if 32801 is listed before the range
            // 32800 to 32900, id 32801 reaches the single entry and 32802 the range.
            if (!byId || (entry->nCode == code && id >= entry->nID && id <= entry->nLastID)) {
                return entry;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT message, UINT id, UINT code, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const AFX_MSGMAP_ENTRY* entry = findEntry(message, code, id);
    if (!entry) {
        return FALSE;
    }
    // Some handler entries write through result without checking it, so a caller's null is
    // replaced by a local that is then dropped.
    LRESULT ignored = 0;
    return entry->pfn(this, message, wParam, lParam, result ? result : &ignored);
}

const AFX_EVENTSINKMAP* CCmdTarget::GetThisEventSinkMap()
{
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {{0, 0, nullptr}};
    static const AFX_EVENTSINKMAP map = {nullptr, entries};
    return &map;
}

BOOL CCmdTarget::OnEvent(UINT controlId, DISPID dispid, DISPPARAMS* params)
{
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* entry = map->lpEntries; entry->nCtlID != 0; ++entry) {
            if (entry->nCtlID == controlId && entry->dispid == dispid) {
                // The first match settles the event: if its handler answers FALSE, base class
                // tables are not tried.
                return entry->pfn(this, params);
            }
        }
    }
    return FALSE;
}

const AFX_INTERFACEMAP* CCmdTarget::GetThisInterfaceMap()
{
    static const AFX_INTERFACEMAP_ENTRY entries[] = {{nullptr, nullptr}};
    static const AFX_INTERFACEMAP map = {nullptr, entries};
    return &map;
}

LPUNKNOWN CCmdTarget::GetInterface(const void* iid)
{
    if (!iid) {
        return nullptr;
    }
    const IID& wanted = *static_cast<const IID*>(iid);
    // COM requires one stable pointer for IUnknown, so that request takes the first entry found
    // along the chain. A class with an empty table falls through to its base's first entry.
    bool identity = wanted == IID_IUnknown;
    for (const AFX_INTERFACEMAP* map = GetInterfaceMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_INTERFACEMAP_ENTRY* entry = map->pEntry; entry->piid; ++entry) {
            if (identity || *entry->piid == wanted) {
                return entry->pfnGetInterface(this);
            }
        }
    }
    return nullptr;
}

DWORD CCmdTarget::InternalAddRef()
{
    return static_cast<DWORD>(++m_dwRef);
}

DWORD CCmdTarget::InternalRelease()
{
    // The count is kept in a local because OnFinalRelease may delete this object, after which no
    // member can be read.
    LONG left = --m_dwRef;
    if (left == 0) {
        OnFinalRelease();
    }
    return static_cast<DWORD>(left);
}

DWORD CCmdTarget::InternalQueryInterface(const void* iid, LPVOID* object)
{
    if (!object) {
        return static_cast<DWORD>(E_POINTER);
    }
    // The output is written before the check, so a failed query leaves null in it. The reference
    // is added only on success and belongs to the caller.
    LPUNKNOWN found = GetInterface(iid);
    *object = found;
    if (!found) {
        return static_cast<DWORD>(E_NOINTERFACE);
    }
    InternalAddRef();
    return static_cast<DWORD>(S_OK);
}

// ---- CString::Format ----

namespace {

// One conversion of a format: its flags, width, precision, size and kind.
struct Conversion {
    std::string flags;
    // In width and precision, -1 stands for "not given"; a precision of 0 is a real value that
    // cuts text to nothing.
    int width = -1;
    int precision = -1;
    enum class Size { normal, narrow, wide, bits64, pointerSized } size = Size::normal;
    char kind = 0;
};

// Reads the conversion after '%'; false for one this layer does not know.
template<class Char>
bool readConversion(const Char*& p, va_list& args, Conversion& c)
{
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
        c.flags += static_cast<char>(*p++);
    }
    // Reads a '*' from the arguments or digits from the format, and leaves out unchanged when
    // neither is there. Long digit runs stop at INT32_MAX instead of overflowing.
    auto number = [&](int& out) {
        if (*p == '*') {
            ++p;
            out = va_arg(args, int);
            return;
        }
        if (*p >= '0' && *p <= '9') {
            int64_t value = 0;
            while (*p >= '0' && *p <= '9') {
                value = std::min<int64_t>(value * 10 + (*p++ - '0'), INT32_MAX);
            }
            out = static_cast<int>(value);
        }
    };
    number(c.width);
    // A negative '*' width means left alignment, as in printf: -8 becomes the flag '-' with width
    // 8. INT32_MIN has no positive counterpart, so it becomes INT32_MAX.
    if (c.width < 0 && c.width != -1) {
        c.flags += '-';
        c.width = c.width == INT32_MIN ? INT32_MAX : -c.width;
    }
    if (*p == '.') {
        ++p;
        c.precision = 0;
        number(c.precision);
    }
    // Longer prefixes are tested before their shorter beginnings, or "I64" would be taken as "I"
    // and "ll" as "l". "I32" keeps the normal size, which is already read as 32 bits.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        c.size = Conversion::Size::bits64;
        p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        p += 3;
    } else if (p[0] == 'I') {
        c.size = Conversion::Size::pointerSized;
        ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
        c.size = Conversion::Size::bits64;
        p += 2;
    } else if (p[0] == 'h') {
        c.size = Conversion::Size::narrow;
        ++p;
    } else if (p[0] == 'l' || p[0] == 'w') {
        c.size = Conversion::Size::wide;
        ++p;
    }
    if (*p == 0 || std::string_view("diouxXeEfgGaAcCsSp%").find(static_cast<char>(*p)) == std::string_view::npos) {
        return false;
    }
    c.kind = static_cast<char>(*p++);
    return true;
}

// A number in printf's own hands, one conversion at a time.
std::u16string formatNumber(const Conversion& c, va_list& args)
{
    std::string spec = "%" + c.flags;
    if (c.width >= 0) {
        spec += std::to_string(c.width);
    }
    if (c.precision >= 0) {
        spec += "." + std::to_string(c.precision);
    }
    bool isSigned = c.kind == 'd' || c.kind == 'i';
    std::string text;
    switch (c.kind) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
    case 'a':
    case 'A': text = platform::format((spec + c.kind).c_str(), va_arg(args, double)); break;
    case 'p': text = platform::format((spec + c.kind).c_str(), va_arg(args, void*)); break;
    default:
        if (c.size == Conversion::Size::bits64) {
            text = isSigned
                       ? platform::format((spec + "ll" + c.kind).c_str(), static_cast<long long>(va_arg(args, int64_t)))
                       : platform::format((spec + "ll" + c.kind).c_str(),
                                          static_cast<unsigned long long>(va_arg(args, uint64_t)));
        } else if (c.size == Conversion::Size::pointerSized) {
            text = isSigned ? platform::format((spec + "zd").c_str(), va_arg(args, intptr_t))
                            : platform::format((spec + "z" + c.kind).c_str(), va_arg(args, uintptr_t));
        } else if (c.size == Conversion::Size::narrow) {
            // Variadic calls promote short values to int, so an int is read and then cut to 16
            // bits: 65535 prints as -1 with %hd and as 65535 with %hu.
            int value = va_arg(args, int);
            text = isSigned
                       ? platform::format((spec + c.kind).c_str(), static_cast<int>(static_cast<SHORT>(value)))
                       : platform::format((spec + c.kind).c_str(), static_cast<unsigned>(static_cast<WORD>(value)));
        } else {
            // The 'l' size lands here too, because long is 32 bits on Windows.
            text = isSigned ? platform::format((spec + c.kind).c_str(), va_arg(args, int32_t))
                            : platform::format((spec + c.kind).c_str(), va_arg(args, uint32_t));
        }
    }
    return platform::fromAnsi(text);
}

// Text and characters, padded to the width and cut to the precision.
std::u16string padded(std::u16string text, const Conversion& c)
{
    // Cutting comes before padding: "abcdef" with width 5 and precision 3 gives two spaces and
    // "abc", or "abc" and two spaces with '-'.
    if (c.precision >= 0 && static_cast<size_t>(c.precision) < text.size()) {
        text.resize(static_cast<size_t>(c.precision));
    }
    if (c.width > 0 && static_cast<size_t>(c.width) > text.size()) {
        std::u16string fill(static_cast<size_t>(c.width) - text.size(), u' ');
        text = c.flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
    return text;
}

// The format walked in UTF-16, whatever the build's text is.
std::optional<std::u16string> formatWide(const TCHAR* format, va_list& args)
{
    constexpr bool wideBuild = sizeof(TCHAR) == sizeof(char16_t);
    std::u16string out;
    for (const TCHAR* p = format; *p;) {
        if (*p != '%') {
            const TCHAR* start = p;
            while (*p && *p != '%') {
                ++p;
            }
            out += afx::toWide(std::basic_string_view<TCHAR>(start, static_cast<size_t>(p - start)));
            continue;
        }
        ++p;
        Conversion c;
        if (!readConversion(p, args, c)) {
            return std::nullopt;
        }
        // Without a size prefix, lower-case s and c take the build's own text and upper-case S and
        // C the other kind, so %S reads UTF-16 in the narrow build and narrow text in the wide
        // one.
        bool wideArgument = c.size == Conversion::Size::wide ||
                            (c.size == Conversion::Size::normal && ((c.kind == 's' || c.kind == 'c') == wideBuild));
        switch (c.kind) {
        case '%': out += u'%'; break;
        case 's':
        case 'S':
            if (wideArgument) {
                auto* text = va_arg(args, const char16_t*);
                out += padded(text ? std::u16string(text) : u"(null)", c);
            } else {
                auto* text = va_arg(args, const char*);
                out += padded(platform::fromAnsi(text ? text : "(null)"), c);
            }
            break;
        case 'c':
        case 'C': {
            int value = va_arg(args, int);
            std::u16string one = wideArgument ? std::u16string(1, static_cast<char16_t>(value))
                                              : platform::fromAnsi(std::string(1, static_cast<char>(value)));
            // Precision is reset to -1 so that it cannot cut the single character away, as %.0c
            // otherwise would.
            out += padded(one, Conversion{c.flags, c.width, -1, c.size, c.kind});
            break;
        }
        default: out += formatNumber(c, args);
        }
    }
    return out;
}

} // namespace

void CString::FormatV(LPCTSTR format, va_list args)
{
    if (!format) {
        text.clear();
        return;
    }
    va_list copy;
    // formatWide needs a reference to a real va_list, which a parameter is not on platforms where
    // va_list is an array type. The copy also leaves the caller's list unread.
    va_copy(copy, args);
    std::optional<std::u16string> made = formatWide(format, copy);
    va_end(copy);
    // The text is replaced only after formatting ends, so an argument may point into this string's
    // own buffer. A failed conversion discards the whole result, including the parts already
    // built.
    text = made ? afx::fromWide(*made) : afx::TString();
}

void CString::Format(LPCTSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::Format(UINT formatId, ...)
{
    CString format;
    if (!format.LoadString(formatId)) {
        text.clear();
        return;
    }
    va_list args;
    va_start(args, formatId);
    FormatV(format, args);
    va_end(args);
}
