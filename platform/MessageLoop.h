// What stands in for Win32 message-only windows, registered messages, PostMessage /
// SendMessage, window and thread timers and the GetMessage loop: a small message loop on
// GLib's default main context, so GTK windows and our message-only windows share one loop.
//
// Threads
// -------
// "The main thread" is the process's initial thread (the one whose kernel thread id equals
// the process id). It owns every window and every timer and is the only thread that runs
// the loop: window procedures, WM_TIMER and TIMERPROC callbacks run there and nowhere else.
//
//   any thread:        PostMessage, PostQuitMessage, RegisterWindowMessage, SetTimer,
//                      KillTimer, GetWindowUserData, SetWindowUserData,
//                      GetLastMessageLoopError, IsMessageLoopThread, IsWindow,
//                      RegisterWindowClass, UnregisterWindowClass
//   main thread only:  CreateMessageWindow, DestroyWindow, SendMessage, RunMessageLoop,
//                      RunMessageLoopUntil, PumpPendingMessages,
//                      QuitLoopOnTerminationSignals
//
// A timer set or killed from another thread is handed to the main thread (the request is
// recorded under the loop's lock and the main context is woken); its callbacks never run
// off the main thread. A main-thread-only call made from another thread fails (returns
// false / null / 0) and sets the error ERROR_ACCESS_DENIED.
//
// Posted messages are delivered first in, first out (so the messages of one posting thread
// arrive in the order they were posted). A message whose window is destroyed before it is
// delivered is dropped. Window handles are never reused, so a stale handle stays invalid.
//
// Idle costs nothing: the loop sleeps in poll() until a message, a timer or another GLib
// source (GTK, signals) is ready; posting from a worker wakes it with
// g_main_context_wakeup().
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

struct MessageWindow__;
using HWND = MessageWindow__*;  // opaque; never dereferenced
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

// Window procedure: runs on the main thread for every message sent or posted to the window.
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Timer procedure: (window or null, WM_TIMER, timer id, GetTickCount() at the call).
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, uint32_t time);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT kFirstRegisteredMessage = 0xC000;
// WM_SYSCOMMAND's wParam for the window system's close request (Alt+F4, the title-bar menu).
constexpr WPARAM SC_CLOSE = 0xF060;

// Error codes of GetLastMessageLoopError(), with the Win32 values.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;

// The error of the calling thread's last failed call of this header (thread-local).
uint32_t GetLastMessageLoopError();

// True on the main thread (the only thread that runs the loop).
bool IsMessageLoopThread();

// ---- Windows -------------------------------------------------------------------------

// Registers a window class. False with ERROR_CLASS_ALREADY_EXISTS if the name is taken,
// ERROR_INVALID_PARAMETER for an empty name or a null procedure.
bool RegisterWindowClass(std::u16string_view className, WNDPROC procedure);
// False with ERROR_CANNOT_FIND_WND_CLASS (unknown) or ERROR_CLASS_HAS_WINDOWS.
bool UnregisterWindowClass(std::u16string_view className);

// Creates a message-only window of a registered class, owned by the main thread, with the
// given user data. Null with ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateMessageWindow(std::u16string_view className, void* userData = nullptr);
// Sends WM_DESTROY to the window procedure, then removes the window and its timers; posted
// messages still queued for it are dropped. False for an unknown window.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// The window's user data (GWLP_USERDATA); null for an unknown window.
void* GetWindowUserData(HWND hwnd);
// Returns the previous value; false/null for an unknown window.
void* SetWindowUserData(HWND hwnd, void* userData);

// The default window procedure: returns 0 for every message.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Messages ------------------------------------------------------------------------

// The same name always gives the same id; ids count up from 0xC000. 0 for an empty name.
UINT RegisterWindowMessage(std::u16string_view name);

// Queues the message for the window's procedure. Any thread; thread-safe. False (with
// ERROR_INVALID_WINDOW_HANDLE) for a null, unknown or destroyed window.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once and returns its result. Main thread only; 0 for an
// unknown window or when called from another thread (nothing is delivered then).
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Timers --------------------------------------------------------------------------

// Window timer (hwnd not null): sets or replaces timer idEvent of the window. Every
// elapseMs (at least 10, like USER_TIMER_MINIMUM) the window procedure receives WM_TIMER
// with wParam = idEvent, or timerProc is called instead when it is not null. Returns a
// non-zero value on success (idEvent, or 1 when idEvent is 0), 0 for an unknown window.
//
// Thread timer (hwnd null, like SetTimer(NULL, ...)): timerProc is required. If idEvent is
// the id of a live thread timer that timer is replaced; otherwise a new timer is created
// and its new, process-unique id is returned. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, uint32_t elapseMs, TIMERPROC timerProc);
// Stops the timer; no tick of it runs after KillTimer returns on the main thread (from
// another thread: after the main thread has picked the request up). False if there is no
// such timer.
bool KillTimer(HWND hwnd, UINT_PTR idEvent);

// ---- The loop ------------------------------------------------------------------------

// PostQuitMessage: any thread. The running RunMessageLoop returns exitCode once the
// messages already queued have been delivered; if no loop is running the request is kept
// and the next RunMessageLoop returns at once (like WM_QUIT waiting in the queue).
void PostQuitMessage(int exitCode);

// The GetMessage/DispatchMessage loop of the main thread: runs the default GLib context
// (windows, timers, GTK, signal sources) until PostQuitMessage and returns its code.
int RunMessageLoop();

// A nested or bounded loop (modal loops, tests): runs the default context until done()
// returns true (checked after every loop iteration) or timeoutMs passes (-1: no limit) or
// a quit request arrives. True when done() became true. A quit request that ends it stays
// pending for the outer RunMessageLoop, like a modal loop re-posting WM_QUIT.
bool RunMessageLoopUntil(const std::function<bool()>& done, int64_t timeoutMs = -1);

// Runs every source of the main context that is ready now, without sleeping.
void PumpPendingMessages();

// Turns SIGTERM, SIGINT and SIGHUP into PostQuitMessage(0) while the loop runs (a GLib
// unix signal source on the main context). Unblocks those signals in the calling (main)
// thread, so it also works after BlockTerminationSignals() (platform/Signals.h): threads
// started after that keep them blocked, and the main thread receives them. Main thread,
// once; later calls do nothing.
void QuitLoopOnTerminationSignals();
// The number of the last termination signal that asked the loop to quit, 0 if none.
int LastTerminationSignal();

}  // namespace platform
