// The session stand-in with real threads: windows answered on their own thread's message loop,
// session ends and console events delivered the way the system expects them.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winsession/winsession.h"

namespace {

// Records the messages that reach a window procedure, with the thread they ran on, and compares
// the record with what the session calls should deliver. recordingProc appends to seen and
// takeSeen empties it between steps. WindowThread provides a window on a thread with its own
// message loop, so that calls from the test thread have to cross threads. The window class is
// registered once for the suite, while the record and refuseEnd are reset before each test.
// Console events are checked with counting handlers instead.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
};

// Guards seen, which window threads append to while the test thread takes from it.
std::mutex seenLock;
std::vector<Seen> seen;
// Written by the test thread and read on the window's thread, hence atomic.
std::atomic<bool> refuseEnd{false};

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        // The inner scope releases the lock before the switch. DefWindowProcA answers WM_CLOSE by
        // destroying the window, which enters this procedure again with WM_DESTROY; a lock still
        // held would deadlock.
        std::lock_guard<std::mutex> hold(seenLock);
        seen.push_back({message, wParam, lParam, std::this_thread::get_id()});
    }
    switch (message) {
        case WM_QUERYENDSESSION:
            return refuseEnd ? FALSE : TRUE;
        case WM_DESTROY:
            // The 7 comes back as wParam of WM_QUIT and then from WindowThread::close().
            PostQuitMessage(7);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

std::vector<Seen> takeSeen() {
    std::lock_guard<std::mutex> hold(seenLock);
    std::vector<Seen> taken;
    taken.swap(seen);
    return taken;
}

// A thread with one hidden window of the class, pumping until the window is destroyed.
class WindowThread {
public:
    // Returns once the window exists, so a test can use window() at once. The promise may live on
    // this stack because the constructor waits for it below.
    explicit WindowThread(const char* className) {
        std::promise<HWND> made;
        std::future<HWND> window = made.get_future();
        thread_ = std::thread([&made, className, this] {
            // Stored before the promise is fulfilled, so the constructor's wait makes the value
            // visible to threadId().
            threadId_ = std::this_thread::get_id();
            HWND hwnd = CreateWindowExA(0, className, "", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr,
                                        nullptr);
            ShowWindow(hwnd, SW_HIDE);
            made.set_value(hwnd);
            MSG msg;
            BOOL got;
            while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // The quit code is in wParam only when GetMessageA returned 0; an error ends the loop
            // as well and is reported as -1.
            exitCode_ = got == 0 ? static_cast<int>(msg.wParam) : -1;
        });
        window_ = window.get();
    }
    ~WindowThread() {
        if (thread_.joinable()) {
            // Posted, because DestroyWindow accepts calls from the owning thread alone.
            PostMessageA(window_, WM_CLOSE, 0, 0);
            thread_.join();
        }
    }
    HWND window() const { return window_; }
    std::thread::id threadId() const { return threadId_; }
    // The join has to come before exitCode_ is read, since the other thread writes it. Call it
    // once: joining a second time throws std::system_error.
    int close() {
        PostMessageA(window_, WM_CLOSE, 0, 0);
        thread_.join();
        return exitCode_;
    }

private:
    std::thread thread_;
    std::thread::id threadId_;
    HWND window_ = nullptr;
    int exitCode_ = 0;
};

class WinSessionTest : public testing::Test {
protected:
    // Classes live in a process-wide registry, so registering once per test would fail with EEXIST
    // from the second test on.
    static void SetUpTestSuite() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = recordingProc;
        windowClass.lpszClassName = "WinSessionTestClass";
        windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        ASSERT_NE(RegisterClassA(&windowClass), 0);
    }
    void SetUp() override {
        // Drops messages left over from an earlier test.
        takeSeen();
        refuseEnd = false;
    }
};

TEST_F(WinSessionTest, ClassesAndWindowsByName) {
    WNDCLASSA again{};
    again.lpfnWndProc = recordingProc;
    again.lpszClassName = "WinSessionTestClass";
    EXPECT_EQ(RegisterClassA(&again), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EEXIST));
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));

    // Its window belongs to another thread and lives until the end of the test, which the last two
    // refusals rely on.
    WindowThread owner("WinSessionTestClass");
    EXPECT_EQ(FindWindowA("WinSessionTestClass", nullptr), owner.window());
    EXPECT_EQ(FindWindowA("WinSessionTestClass", "titled"), nullptr);
    // Only the owning thread destroys a window.
    EXPECT_EQ(DestroyWindow(owner.window()), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EPERM));
    EXPECT_EQ(UnregisterClassA("WinSessionTestClass", nullptr), FALSE);  // still in use
}

// A child window keeps its style, parent and position, is visible from the start with
// WS_VISIBLE, and is no top-level window: neither found by name nor asked at the session's end.
TEST_F(WinSessionTest, ChildWindowsKeepStyleParentAndPosition) {
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // A child style without a parent is refused.
    EXPECT_EQ(CreateWindowExA(0, "WinSessionTestClass", "", style, 0, 0, 1, 1, nullptr, nullptr,
                              nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    // Owned by the test thread, which has no loop: messages sent from here reach the procedure as
    // direct calls.
    HWND top = CreateWindowExA(0, "WinSessionTestClass", "top", 0, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(IsWindowVisible(top), FALSE);
    EXPECT_EQ(GetParent(top), nullptr);
    HWND child = CreateWindowExA(0, "WinSessionTestClass", "child", style, 10, 20, 30, 40, top,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // The sum of the four style bits: 0x40000000 child, 0x10000000 visible, 0x04000000 and
    // 0x02000000 for the two clip styles.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)), 0x56000000u);
    EXPECT_EQ(GetWindowLongA(child, 0), 0);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_EQ(IsWindowVisible(child), TRUE);
    RECT rect{};
    ASSERT_EQ(GetWindowRect(child, &rect), TRUE);
    // Right and bottom are position plus size: 10 + 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{10, 20, 40, 60}));
    ASSERT_EQ(MoveWindow(child, 1, 2, 3, 4, TRUE), TRUE);
    ASSERT_EQ(GetWindowRect(child, &rect), TRUE);
    EXPECT_EQ((std::vector<int>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<int>{1, 2, 4, 6}));
    ShowWindow(child, SW_HIDE);
    // Hiding takes away just the visible bit, 0x10000000.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)), 0x46000000u);
    EXPECT_EQ(FindWindowA("WinSessionTestClass", "child"), nullptr);
    EXPECT_EQ(FindWindowA("WinSessionTestClass", "top"), top);

    takeSeen();
    EXPECT_TRUE(winsession::endSession(false));
    EXPECT_EQ(takeSeen().size(), 2u);  // the top-level window's two messages only
    EXPECT_EQ(DestroyWindow(child), TRUE);
    EXPECT_EQ(IsWindow(child), FALSE);
    // recordingProc also calls PostQuitMessage here, on the test thread. No test pumps messages on
    // that thread; a loop added after this would be told to quit.
    EXPECT_EQ(DestroyWindow(top), TRUE);
    takeSeen();
}

TEST_F(WinSessionTest, LogoffIsAskedOnTheWindowsThreadThenAnnounced) {
    WindowThread owner("WinSessionTestClass");
    EXPECT_TRUE(winsession::endSession(true));
    // Needs no waiting: endSession returns after the window's thread has answered both messages.
    std::vector<Seen> got = takeSeen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_QUERYENDSESSION);
    EXPECT_EQ(got[0].lParam & ENDSESSION_LOGOFF, ENDSESSION_LOGOFF);
    EXPECT_EQ(got[0].thread, owner.threadId());
    EXPECT_EQ(got[1].message, WM_ENDSESSION);
    EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(TRUE));

    // A shutdown carries no logoff flag; a refusal is told to every window.
    refuseEnd = true;
    EXPECT_FALSE(winsession::endSession(false));
    got = takeSeen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].lParam, 0);
    EXPECT_EQ(got[1].wParam, static_cast<WPARAM>(FALSE));

    // close() joins the thread, so both messages are recorded by the time it returns.
    EXPECT_EQ(owner.close(), 7);  // WM_CLOSE -> DestroyWindow -> WM_DESTROY -> quit
    got = takeSeen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_CLOSE);
    EXPECT_EQ(got[1].message, WM_DESTROY);
    EXPECT_EQ(FindWindowA("WinSessionTestClass", nullptr), nullptr);
}

TEST_F(WinSessionTest, AWindowWhoseThreadEndedIsGone) {
    HWND orphan = nullptr;
    std::thread([&] {
        orphan = CreateWindowExA(0, "WinSessionTestClass", "orphan", 0, 0, 0, 0, 0, nullptr,
                                 nullptr, nullptr, nullptr);
    }).join();
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(FindWindowA(nullptr, "orphan"), nullptr);
    // This 0 means that no such window was found, not that the procedure refused.
    EXPECT_EQ(SendMessageA(orphan, WM_QUERYENDSESSION, 0, 0), 0);
    // Relies on the earlier tests having destroyed their windows. With nobody to ask, the answer
    // stays true.
    EXPECT_TRUE(winsession::endSession(true));  // no windows left to ask
    // Also shows that a window lost with its thread gets no WM_DESTROY.
    EXPECT_TRUE(takeSeen().empty());
}

std::atomic<int> firstCalls{0};
std::atomic<int> secondCalls{0};
// Not atomic: it is written on the event's thread and read after consoleEvent has joined that
// thread.
std::thread::id handlerThread;

BOOL WINAPI firstHandler(DWORD ctrlType) {
    ++firstCalls;
    return ctrlType == CTRL_LOGOFF_EVENT ? TRUE : FALSE;
}

BOOL WINAPI secondHandler(DWORD ctrlType) {
    ++secondCalls;
    handlerThread = std::this_thread::get_id();
    return ctrlType == CTRL_C_EVENT ? TRUE : FALSE;
}

TEST_F(WinSessionTest, ConsoleEventsAskTheLastInstalledHandlerFirst) {
    EXPECT_FALSE(winsession::consoleEvent(CTRL_LOGOFF_EVENT));  // no handler at all
    ASSERT_EQ(SetConsoleCtrlHandler(firstHandler, TRUE), TRUE);
    ASSERT_EQ(SetConsoleCtrlHandler(secondHandler, TRUE), TRUE);

    // The second handler returns TRUE for this event, which ends the walk before the first is
    // reached.
    EXPECT_TRUE(winsession::consoleEvent(CTRL_C_EVENT));  // the second answers
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_NE(handlerThread, std::this_thread::get_id());

    EXPECT_TRUE(winsession::consoleEvent(CTRL_LOGOFF_EVENT));  // passed on to the first
    EXPECT_EQ(secondCalls, 2);
    EXPECT_EQ(firstCalls, 1);

    // Both return FALSE, so both are asked: the second's count goes to 3 and the first's to 2.
    EXPECT_FALSE(winsession::consoleEvent(CTRL_CLOSE_EVENT));  // nobody handles it
    EXPECT_EQ(firstCalls, 2);

    ASSERT_EQ(SetConsoleCtrlHandler(secondHandler, FALSE), TRUE);
    // It was installed once, so there is nothing left to remove.
    EXPECT_EQ(SetConsoleCtrlHandler(secondHandler, FALSE), FALSE);
    // Now only the first handler is asked, and it returns FALSE for this event.
    EXPECT_FALSE(winsession::consoleEvent(CTRL_C_EVENT));
    EXPECT_EQ(secondCalls, 3);  // removed: not asked again
    // Handlers are process-wide; one left installed would also be asked in later tests.
    ASSERT_EQ(SetConsoleCtrlHandler(firstHandler, FALSE), TRUE);
    EXPECT_EQ(SetConsoleCtrlHandler(nullptr, TRUE), FALSE);
}

}  // namespace
