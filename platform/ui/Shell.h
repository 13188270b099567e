// The shell's services for windows: files dropped on a window, program icons, and the
// thread's cursor shape.
//
// A window takes dropped files when it has WS_EX_ACCEPTFILES (DragAcceptFiles). The user's
// drop (platform::ui::dropFiles) goes to the window dropped on or its nearest ancestor that
// takes files, as WM_DROPFILES with a drop handle: the files in the program's path form
// (platform::fromNative of the Linux paths dropped) and the point, in the client area of the
// window that takes them. The receiver ends the handle with DragFinish; a handle used after
// that fails.
//
// ExtractIcon: Linux program files carry no icons of their own, so a program file's one icon
// (index 0) is the PNG image beside it named as the program with ".png" added (tool:
// tool.png), else the program's icon in the freedesktop "hicolor" theme
// (icons/hicolor/<size>x<size>/apps/<program>.png under the XDG data folders, the size nearest
// 16 pixels from above first). The icon is a new icon of the model with the image's pixels, for
// the caller to destroy (DestroyIcon). A program without either answers null, any other file
// or a missing one answers 1, as a file that is no program does; the index 0xFFFFFFFF answers
// the number of icons (0 or 1). PNG files are read through libpng; a damaged one, or one above
// 1024 pixels a side, gives no icon.
#pragma once

#include "ui/Resources.h"

#include <string>
#include <vector>

struct HDROP__;
using HDROP = HDROP__*;

constexpr UINT WM_DROPFILES = 0x0233;

void DragAcceptFiles(HWND window, BOOL accept);
// index 0xFFFFFFFF: the number of files; file null: the length of the file's path; else the
// path copied (cut to size - 1) and its length. 0 for a bad handle or index.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);
// The drop's point; TRUE when it lies in the client area.
BOOL DragQueryPoint(HDROP drop, LPPOINT point);
void DragFinish(HDROP drop);

// index 0xFFFFFFFF: the number of icons of the file.
HICON ExtractIconA(HINSTANCE instance, LPCSTR file, UINT index);
HICON ExtractIconW(HINSTANCE instance, LPCWSTR file, UINT index);

// The thread's cursor shape; answers the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

namespace platform::ui {

// The user drops the files (Linux paths) on the window; answers why not, or an empty text.
std::string dropFiles(HWND window, const std::vector<std::string>& nativePaths);

} // namespace platform::ui
