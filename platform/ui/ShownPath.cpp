/*
 * Converts paths between the Windows form and the platform's form. Both directions go through
 * NativePath and UTF-8, then put back a final separator; text that is not converted is returned
 * unchanged.
 */
#include "ShownPath.h"

#include "win32/files/NativePath.h"
#include "win32/text/Utf8.h"

namespace platform::ui {

std::u16string shownPath(std::u16string_view windowsPath)
{
    if (windowsPath.empty()) {
        return std::u16string(windowsPath);
    }
    const NativePath native = toNative(windowsPath);
    if (!native) {
        return std::u16string(windowsPath);
    }
    std::u16string shown = fromUtf8(native.path);
    const char16_t last = windowsPath.back();
    // Added only when the conversion left it out, so a root shown as "/" does not become "//".
    if ((last == u'\\' || last == u'/') && (shown.empty() || shown.back() != u'/')) {
        shown += u'/';
    }
    return shown;
}

std::u16string typedPath(std::u16string_view shown)
{
    if (shown.empty() || shown.front() != u'/') {
        return std::u16string(shown);
    }
    std::u16string windows = fromNative(toUtf8(shown));
    if (shown.back() == u'/' && (windows.empty() || windows.back() != u'\\')) {
        windows += u'\\';
    }
    return windows;
}

} // namespace platform::ui
