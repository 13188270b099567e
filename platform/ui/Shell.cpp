/*
 * Carries dropped files to windows, finds icons for program files and keeps one cursor shape per
 * thread. dropFiles walks up from a window to one that accepts files, wraps the paths and a point
 * in a DropObject and posts its handle; the DragQuery functions resolve that handle through dropOf
 * until DragFinish closes it. Icon extraction first checks that the file is an executable, then
 * programIcon tries PNG files in order of preference and iconFromPng turns the first readable one
 * into an icon. The A and W entry points share templates over the character type.
 */
#include "ui/Shell.h"

#include "ui/GdiObjects.h"
#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/files/NativePath.h"
#include "win32/sync/Handle.h"
#include "win32/text/TextForms.h"
#include "win32/windows/Message.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <png.h>
#include <unistd.h>

namespace platform::ui {
namespace {

// What a drop handle refers to. The members are const, so the queries read them without taking a
// lock.
class DropObject final : public KernelObject {
public:
    DropObject(std::vector<std::u16string> files, POINT point, bool inClient)
        : files(std::move(files)), point(point), inClient(inClient)
    {}
    const std::vector<std::u16string> files;
    const POINT point;
    const bool inClient;
};

// Null, with ERROR_INVALID_HANDLE set, when the handle does not resolve to a drop. The functions
// that take an HDROP go through here, so they refuse a bad handle alike.
Ref<DropObject> dropOf(HDROP drop)
{
    Ref<DropObject> object = fromHandle<DropObject>(reinterpret_cast<HANDLE>(drop));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

template<class Char>
UINT queryFile(HDROP drop, UINT index, Char* file, UINT size)
{
    Ref<DropObject> object = dropOf(drop);
    if (!object) {
        return 0;
    }
    // Tested before the range check, which would otherwise refuse this value as an index past the
    // end.
    if (index == 0xFFFFFFFF) {
        return static_cast<UINT>(object->files.size());
    }
    if (index >= object->files.size()) {
        return 0;
    }
    const std::u16string& path = object->files[index];
    // The length is counted after conversion to Char and without a terminator, so the A and W
    // answers for one path may differ.
    if (!file) {
        return static_cast<UINT>(textForm<Char>(path).size());
    }
    // copyText gets its size as an int; the clamp keeps a UINT above INT32_MAX from turning
    // negative.
    return static_cast<UINT>(copyText(path, file, static_cast<int>(std::min<UINT>(size, INT32_MAX))));
}

// Each thread starts with null and sees only the shape it set itself.
thread_local HCURSOR cursor = nullptr;

// Icons larger than this are not read (a theme's largest sizes are 512 pixels).
constexpr png_uint_32 largestIcon = 1024;

// The icon of a PNG file, as an icon of the model that the caller destroys; null when the file
// is missing or no PNG of a size an icon may have.
HICON iconFromPng(const std::string& nativePath)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, nativePath.c_str())) {
        return nullptr;
    }
    // The header alone gives these sizes, so an oversized image is refused before its pixels are
    // allocated; the largest allowed takes 1024 * 1024 * 4 bytes, 4 MiB. libpng holds its read
    // state after a successful begin, so this exit has to free it.
    if (png.width == 0 || png.height == 0 || png.width > largestIcon || png.height > largestIcon) {
        png_image_free(&png);
        return nullptr;
    }
    // Blue, green, red, alpha in memory: 0xAARRGGBB as a little-endian number.
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(png.width) * png.height);
    // A row stride of 0 tells libpng that the rows are tightly packed, which is how the vector is
    // laid out.
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    // The bytes 10 20 30 FF read as 0xFF302010 only on a little-endian machine; elsewhere the
    // channels would be swapped.
    static_assert(std::endian::native == std::endian::little);
    Image image{ImageKind::icon, 0, static_cast<int>(png.width), static_cast<int>(png.height), std::move(pixels)};
    return enterObject<HICON>(make<ImageObject>(std::move(image), false));
}

// The data folders of the freedesktop base directories: $XDG_DATA_HOME (else ~/.local/share),
// then each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> dataFolders()
{
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    // A relative value counts as unset, and the search falls back to HOME.
    if (home && *home == '/') {
        folders.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user && *user == '/') {
        folders.emplace_back(std::filesystem::path(user) / ".local" / "share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    // Empty and relative entries are skipped: "/a::b:/c" yields "/a" and "/c". The last entry has
    // no colon after it, which empties the list and ends the loop.
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view one = list.substr(0, colon);
        if (!one.empty() && one.front() == '/') {
            folders.emplace_back(one);
        }
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return folders;
}

// The square sizes of a hicolor theme folder ("16x16", "32x32", ...) in the order they serve a
// 16-pixel menu icon: 16 and up from the smallest, then those below from the largest.
std::vector<std::string> themeSizes(const std::filesystem::path& theme)
{
    std::vector<int> sizes;
    std::error_code error;
    // The error_code forms keep a missing or unreadable theme folder from throwing; the loop just
    // ends with the sizes found so far.
    for (std::filesystem::directory_iterator it(theme, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        int width = 0;
        int height = 0;
        char rest = 0;
        // The %c catches trailing text, so "16x16@2" converts three fields and is refused.
        // Rebuilding the name refuses spellings such as "016x016", which sscanf accepts but which
        // would come back from here as another folder's name.
        if (std::sscanf(name.c_str(), "%dx%d%c", &width, &height, &rest) == 2 && width == height && width > 0 &&
            name == std::to_string(width) + "x" + std::to_string(height)) {
            sizes.push_back(width);
        }
    }
    // Sizes 8, 48, 12, 16, 32 come out as 16, 32, 48, 12, 8.
    std::sort(sizes.begin(), sizes.end(), [](int a, int b) {
        if ((a >= 16) != (b >= 16)) {
            return a >= 16;
        }
        return a >= 16 ? a < b : a > b;
    });
    std::vector<std::string> names;
    for (int size : sizes) {
        names.push_back(std::to_string(size) + "x" + std::to_string(size));
    }
    return names;
}

// The program's icon: "<name>.png" beside it, else its icon in the hicolor theme.
HICON programIcon(const std::filesystem::path& program)
{
    // The extension stays part of the name, so "tool.exe" looks for "tool.exe.png".
    const std::string name = program.filename().string();
    if (HICON icon = iconFromPng(program.parent_path() / (name + ".png"))) {
        return icon;
    }
    // The folder order outranks the size order: a 48-pixel icon in an earlier data folder is taken
    // before a 16-pixel one in a later folder.
    for (const std::filesystem::path& folder : dataFolders()) {
        const std::filesystem::path theme = folder / "icons" / "hicolor";
        for (const std::string& size : themeSizes(theme)) {
            if (HICON icon = iconFromPng(theme / size / "apps" / (name + ".png"))) {
                return icon;
            }
        }
    }
    return nullptr;
}

template<class Char>
HICON extractIcon(const Char* file, UINT index)
{
    NativePath native = toNative(textOf(file));
    std::error_code ignored;
    // Being a program means being a regular file that this process may execute; a failed lookup
    // counts as no program instead of throwing.
    const bool program = file && native && std::filesystem::is_regular_file(native.path, ignored) &&
                         access(native.path.c_str(), X_OK) == 0;
    if (!program) {
        // The 1 is a marker and no icon handle, so a caller must tell it apart before using or
        // destroying the result.
        return reinterpret_cast<HICON>(static_cast<uintptr_t>(index == 0xFFFFFFFF ? 0 : 1));
    }
    if (index != 0 && index != 0xFFFFFFFF) {
        return nullptr;
    }
    HICON icon = programIcon(native.path);
    // Counting loads the icon to learn whether it can be read, then destroys it so that the count
    // leaves no object behind.
    if (index == 0xFFFFFFFF) {
        if (icon) {
            DestroyIcon(icon);
        }
        return reinterpret_cast<HICON>(static_cast<uintptr_t>(icon ? 1 : 0));
    }
    return icon;
}

} // namespace

std::string dropFiles(HWND window, const std::vector<std::string>& nativePaths)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    HWND target = window;
    // The walk starts at the window itself and ends with null once GetParent finds nothing above.
    while (target && !(GetWindowLongW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
        target = GetParent(target);
    }
    if (!target) {
        return "no window there takes dropped files";
    }
    if (nativePaths.empty()) {
        return "nothing to drop";
    }
    std::vector<std::u16string> files;
    for (const std::string& path : nativePaths) {
        files.push_back(fromNative(path));
    }
    // The centre of the window dropped on, in the client area of the window that takes it.
    RECT on = screenRect(window);
    RECT taker = screenRect(target);
    // For a window spanning 100 to 200 across and a taker whose left edge is at 40, x is 150 - 40
    // = 110.
    POINT point{(on.left + on.right) / 2 - taker.left, (on.top + on.bottom) / 2 - taker.top};
    // The handle passes to the receiver, which ends it with DragFinish. The message is posted, so
    // this function returns without waiting for it to be handled.
    HANDLE drop = newHandle(make<DropObject>(std::move(files), point, true));
    PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    return {};
}

} // namespace platform::ui

void DragAcceptFiles(HWND window, BOOL accept)
{
    // The style is read first so that the other extended style bits survive the write.
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    SetWindowLongW(window, GWL_EXSTYLE,
                   static_cast<LONG>(accept ? style | WS_EX_ACCEPTFILES : style & ~WS_EX_ACCEPTFILES));
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size)
{
    using namespace platform::ui;
    return queryFile(drop, index, file, size);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size)
{
    using namespace platform::ui;
    return queryFile(drop, index, file, size);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT point)
{
    using namespace platform;
    using namespace platform::ui;
    Ref<DropObject> object = dropOf(drop);
    if (!object || !point) {
        return FALSE;
    }
    *point = object->point;
    return object->inClient;
}

void DragFinish(HDROP drop)
{
    using namespace platform::ui;
    // Only a handle that resolves to a drop is closed, so a handle of another kind passed here
    // stays open.
    if (dropOf(drop)) {
        CloseHandle(reinterpret_cast<HANDLE>(drop)); // finishing the drop closes its handle
    }
}

HICON ExtractIconA(HINSTANCE, LPCSTR file, UINT index)
{
    using namespace platform::ui;
    return extractIcon(file, index);
}

HICON ExtractIconW(HINSTANCE, LPCWSTR file, UINT index)
{
    using namespace platform::ui;
    return extractIcon(file, index);
}

HCURSOR SetCursor(HCURSOR shape)
{
    using namespace platform::ui;
    HCURSOR previous = std::exchange(cursor, shape);
    // Setting the same shape again is common while the mouse moves; the renderer hears only of
    // real changes.
    if (previous != shape) {
        notify([&](Renderer& r) { r.cursorChanged(shape); });
    }
    return previous;
}

HCURSOR GetCursor()
{
    using namespace platform::ui;
    return cursor;
}
