#include "ui/Shell.h"

#include "ui/Model.h"

#include "win32/Handle.h"
#include "win32/LastError.h"
#include "win32/Message.h"
#include "win32/NativePath.h"
#include "win32/TextForms.h"

#include <filesystem>
#include <unistd.h>

namespace platform::ui {
namespace {

class DropObject final : public KernelObject {
public:
    DropObject(std::vector<std::u16string> files, POINT point, bool inClient)
        : files(std::move(files)), point(point), inClient(inClient)
    {
    }
    const std::vector<std::u16string> files;
    const POINT point;
    const bool inClient;
};

Ref<DropObject> dropOf(HDROP drop)
{
    Ref<DropObject> object = fromHandle<DropObject>(reinterpret_cast<HANDLE>(drop));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

template <class Char>
UINT queryFile(HDROP drop, UINT index, Char* file, UINT size)
{
    Ref<DropObject> object = dropOf(drop);
    if (!object) {
        return 0;
    }
    if (index == 0xFFFFFFFF) {
        return static_cast<UINT>(object->files.size());
    }
    if (index >= object->files.size()) {
        return 0;
    }
    const std::u16string& path = object->files[index];
    if (!file) {
        return static_cast<UINT>(textForm<Char>(path).size());
    }
    return static_cast<UINT>(copyText(path, file, static_cast<int>(std::min<UINT>(size, INT32_MAX))));
}

thread_local HCURSOR cursor = nullptr;

bool isProgramFile(const std::u16string& path)
{
    NativePath native = toNative(path);
    std::error_code ignored;
    return native && std::filesystem::is_regular_file(native.path, ignored) && access(native.path.c_str(), X_OK) == 0;
}

template <class Char>
HICON extractIcon(const Char* file, UINT index)
{
    bool program = file && isProgramFile(textOf(file));
    if (index == 0xFFFFFFFF) {
        return reinterpret_cast<HICON>(static_cast<uintptr_t>(program ? 1 : 0));
    }
    if (!program) {
        return reinterpret_cast<HICON>(1);
    }
    return index == 0 ? LoadIconW(nullptr, IDI_APPLICATION) : nullptr;
}

} // namespace

std::string dropFiles(HWND window, const std::vector<std::string>& nativePaths)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    HWND target = window;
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
    POINT point{(on.left + on.right) / 2 - taker.left, (on.top + on.bottom) / 2 - taker.top};
    HANDLE drop = newHandle(make<DropObject>(std::move(files), point, true));
    PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    return {};
}

} // namespace platform::ui

using namespace platform;
using namespace platform::ui;

void DragAcceptFiles(HWND window, BOOL accept)
{
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    SetWindowLongW(window, GWL_EXSTYLE,
                   static_cast<LONG>(accept ? style | WS_EX_ACCEPTFILES : style & ~WS_EX_ACCEPTFILES));
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size)
{
    return queryFile(drop, index, file, size);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size)
{
    return queryFile(drop, index, file, size);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT point)
{
    Ref<DropObject> object = dropOf(drop);
    if (!object || !point) {
        return FALSE;
    }
    *point = object->point;
    return object->inClient;
}

void DragFinish(HDROP drop)
{
    if (dropOf(drop)) {
        CloseHandle(reinterpret_cast<HANDLE>(drop));
    }
}

HICON ExtractIconA(HINSTANCE, LPCSTR file, UINT index)
{
    return extractIcon(file, index);
}

HICON ExtractIconW(HINSTANCE, LPCWSTR file, UINT index)
{
    return extractIcon(file, index);
}

HCURSOR SetCursor(HCURSOR shape)
{
    return std::exchange(cursor, shape);
}

HCURSOR GetCursor()
{
    return cursor;
}
