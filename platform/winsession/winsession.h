#pragma once

// Windows session services for Linux (libwinsession.so): window classes, hidden top-level
// windows owned by the thread that creates them, per-thread message queues with the message
// loop (GetMessage, DispatchMessage, sent and posted messages), and console control handlers.
//
// Nothing on Linux ends a session or raises a console control event. winsession::endSession and
// winsession::consoleEvent deliver them as Windows would; tests use them.
//
// The last error of a failed call is errno (GetLastError reads it), so that strerror gives its
// text; the layer's own failures use EINVAL, EEXIST, ENOENT, EPERM and ENOMEM.

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using ATOM = WORD;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPCSTR = const char*;
using LPVOID = void*;

struct HWND__;
struct HINSTANCE__;
struct HICON__;
struct HBRUSH__;
struct HMENU__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HICON = HICON__*;
using HCURSOR = HICON;
using HBRUSH = HBRUSH__*;
using HMENU = HMENU__*;
using HGDIOBJ = void*;

#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD ctrlType);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct POINT {
    std::int32_t x;
    std::int32_t y;
};

struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_USER = 0x0400;
// In the lParam of WM_QUERYENDSESSION and WM_ENDSESSION: the user is logging off.
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

// Window styles. A child window (WS_CHILD) needs a parent, is not a top-level window (neither
// FindWindowA nor the end of the session reaches it) and starts visible with WS_VISIBLE.
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
inline constexpr int GWL_STYLE = -16;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
inline constexpr int WHITE_BRUSH = 0;

#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id)))
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)

extern "C" {

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// A class name is registered once per process; 0 with EEXIST for a second registration.
ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);

// A window owned by the calling thread, whose queue receives its messages. The style is kept;
// a top-level window starts hidden and has no parent or position, a child window (WS_CHILD)
// keeps its parent (which must exist: null with EINVAL otherwise) and its position, and is
// visible from the start with WS_VISIBLE. Menu and creation parameter are not kept.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsWindowVisible(HWND window);
HWND WINAPI GetParent(HWND window);
// GWL_STYLE only (with WS_VISIBLE as the window is now); 0 with EINVAL for any other index.
std::int32_t WINAPI GetWindowLongA(HWND window, int index);
// The position of a child window in its parent's coordinates.
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
// The owning thread only: the window procedure gets WM_DESTROY, then the window is gone.
BOOL WINAPI DestroyWindow(HWND window);
// The first top-level window of that class (null: any) and title (null: any).
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);

// Waits for the next posted message of the calling thread, answering messages sent to its
// windows meanwhile. 0 after PostQuitMessage (msg holds WM_QUIT), -1 for a null msg. The
// window and range filters are not supported and must be 0.
BOOL WINAPI GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the window procedure on the window's thread and waits for its answer (0 when the window
// or its thread is gone); the waiting thread answers messages sent to its own windows.
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Resource handles: not null, nothing behind them.
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
HGDIOBJ WINAPI GetStockObject(int object);

// add TRUE installs handler (the last installed is asked first), FALSE removes it (FALSE with
// EINVAL when it is not installed). A null handler is not supported (EINVAL).
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

}  // extern "C"

namespace winsession {

// Ends the session as Windows does: WM_QUERYENDSESSION to every top-level window, answered on
// its own thread, with ENDSESSION_LOGOFF in lParam when the user logs off; then WM_ENDSESSION
// to each, wParam telling whether all agreed. Returns whether all agreed.
bool endSession(bool logoff);

// Raises a console control event: a new thread asks the handlers, the last installed first,
// until one answers TRUE. Returns whether one did. An unhandled event ends nothing here.
bool consoleEvent(DWORD ctrlType);

}  // namespace winsession
