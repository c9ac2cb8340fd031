// Windows, queues and console handlers of the session stand-in.
//
// Every thread that touches a window gets a queue (thread-local). A sent message is queued to
// the owning thread and answered inside its GetMessage (or inside a SendMessage it is waiting
// in); the sender waits on its own queue, so that it can answer what is sent to it meanwhile.
// When a thread ends, its queue closes: its windows go away and pending senders get 0.

#include "platform/winsession/winsession.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps a process-wide table of windows and one message queue per thread, and routes messages
// between them. A lookup copies a window's procedure and owning queue out under the registry lock,
// and the procedure then runs with no lock held, so it may call back into these functions. Posted
// messages wait for GetMessageA, while sent ones are answered ahead of them. The code never holds
// two of its locks at once, so there is no lock order to respect; a change that nests them has to
// set one.
struct Queue;

// A message sent to a window of another thread; done and result are guarded by the sender's
// queue lock.
struct Sent {
    MSG msg{};
    // A raw pointer is enough: the sender stays in SendMessageA, which holds a reference to its
    // own queue, until done is set.
    Queue* sender = nullptr;
    bool done = false;
    LRESULT result = 0;
};

struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<MSG> posted;
    // An entry is shared by the waiting sender and the thread that answers it, and leaves this
    // deque before its procedure runs.
    std::deque<std::shared_ptr<Sent>> sent;
    // A flag rather than an entry in posted, so that GetMessageA reports the quit after the posted
    // messages are used up.
    bool quit = false;
    int quitCode = 0;
    // Set under lock and not cleared again. Threads that looked the queue up earlier may still
    // hold it, and this tells them that nobody will read it.
    bool closed = false;
};

// Entries are read and changed under the registry lock. The current visibility is in visible, not
// in the WS_VISIBLE bit of style; GetWindowLongA combines the two.
struct Window {
    std::string className;
    std::string title;
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    bool visible = false;
    DWORD style = 0;
    HWND parent = nullptr;  // kept for child windows only
    // Stays all zero for a top-level window until MoveWindow sets it.
    RECT rect{};
};

struct Registry {
    std::mutex lock;
    std::map<std::string, WNDCLASSA> classes;
    // Unregistering a class leaves its text here, and registering the name again reuses it. Map
    // nodes do not move, so the stored pointers stay valid as other names are added.
    std::map<std::string, std::string> classNames;  // keeps the class name texts alive
    // Creation order is the order of top-level windows.
    std::map<std::uintptr_t, Window> windows;
    // Counts up from a non-zero start, so no handle is null and a destroyed window's handle is not
    // given to the next one.
    std::uintptr_t nextWindow = 0x10;
    ATOM nextAtom = 0xC000;
    // In order of installation; consoleEvent and removal both walk it from the back.
    std::vector<PHANDLER_ROUTINE> handlers;
};

// Never destroyed: threads that outlive static destruction (a detector thread, say) still use it.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

void closeQueue(const std::shared_ptr<Queue>& queue);

// The calling thread's queue, made on first use and closed when the thread ends.
struct QueueHolder {
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    // The queue object can outlive this holder, because other threads may have copied the pointer
    // out of findWindow.
    ~QueueHolder() { closeQueue(queue); }
};

std::shared_ptr<Queue> ownQueue() {
    thread_local QueueHolder holder;
    return holder.queue;
}

std::uintptr_t key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// The window's procedure and owner; false (EINVAL) when there is no such window.
bool findWindow(HWND window, WNDPROC& proc, std::shared_ptr<Queue>& owner) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    if (it == r.windows.end()) {
        errno = EINVAL;
        return false;
    }
    // Copies, so that the caller can run the procedure after the lock is released. The shared
    // pointer keeps the queue in existence even if its thread ends meanwhile.
    proc = it->second.proc;
    owner = it->second.owner;
    return true;
}

// Runs on the receiving thread with no lock held. The window is looked up again because it may
// have been destroyed since the message was sent; the sender then gets 0.
void answer(const std::shared_ptr<Sent>& sent) {
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    LRESULT result = 0;
    if (findWindow(sent->msg.hwnd, proc, owner)) {
        result = proc(sent->msg.hwnd, sent->msg.message, sent->msg.wParam, sent->msg.lParam);
    }
    std::lock_guard<std::mutex> hold(sent->sender->lock);
    sent->result = result;
    sent->done = true;
    // Notified under the lock: the sender cannot see done, return and let its queue go until this
    // thread has released it.
    sent->sender->wake.notify_all();
}

// Answers the messages sent to the queue's thread, with the queue's lock held on entry and exit.
void answerSent(Queue& queue, std::unique_lock<std::mutex>& held) {
    while (!queue.sent.empty()) {
        std::shared_ptr<Sent> next = queue.sent.front();
        // Taken off before the lock is released, because the procedure may send or pump messages
        // itself and come back here; the entry must not be answered twice.
        queue.sent.pop_front();
        // Other threads need this lock to queue messages, and so does the procedure if it posts to
        // its own thread. Whatever arrives meanwhile is picked up by the loop.
        held.unlock();
        answer(next);
        held.lock();
    }
}

// The order matters. Removing the windows makes new lookups fail, closing the queue turns away
// threads that had already looked it up, and then the senders left in it are released. No
// procedure is called, so the windows get no WM_DESTROY.
void closeQueue(const std::shared_ptr<Queue>& queue) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (auto it = r.windows.begin(); it != r.windows.end();) {
            it = it->second.owner == queue ? r.windows.erase(it) : std::next(it);
        }
    }
    std::deque<std::shared_ptr<Sent>> unanswered;
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->closed = true;
        // Moved out so that the senders' locks are taken after this queue's lock is released.
        unanswered.swap(queue->sent);
    }
    for (const auto& sent : unanswered) {
        std::lock_guard<std::mutex> hold(sent->sender->lock);
        // result keeps its initial 0, which is what the sender returns.
        sent->done = true;
        sent->sender->wake.notify_all();
    }
}

bool post(Queue& queue, const MSG& msg) {
    std::lock_guard<std::mutex> hold(queue.lock);
    // Tested under the lock that closeQueue sets it under, so a message cannot slip into a queue
    // that is already closed.
    if (queue.closed) {
        errno = EINVAL;
        return false;
    }
    queue.posted.push_back(msg);
    queue.wake.notify_all();
    return true;
}

}  // namespace

// Callers get errno values such as EINVAL, not Win32 codes. As errno is per thread, so is the last
// error.
DWORD WINAPI GetLastError() { return static_cast<DWORD>(errno); }

void WINAPI SetLastError(DWORD error) { errno = static_cast<int>(error); }

ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr) {
        errno = EINVAL;
        return 0;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    const std::string name = windowClass->lpszClassName;
    if (r.classes.count(name) != 0) {
        errno = EEXIST;
        return 0;
    }
    WNDCLASSA kept = *windowClass;
    // The caller's name buffer may not outlive the call, so the kept class points at the
    // registry's own copy. If the name was registered before, emplace returns the text already
    // stored.
    kept.lpszClassName = r.classNames.emplace(name, name).first->second.c_str();
    kept.lpszMenuName = nullptr;
    r.classes.emplace(name, kept);
    return r.nextAtom++;
}

// Compares names by their text. The scan covers windows of all threads, and a single one left is
// enough to refuse.
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (className == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& [id, window] : r.windows) {
        if (window.className == className) {
            errno = EPERM;  // windows of the class still exist
            return FALSE;
        }
    }
    if (r.classes.erase(className) == 0) {
        errno = ENOENT;
        return FALSE;
    }
    return TRUE;
}

// Sends no message to the procedure. Position and size are used for child windows only; a
// top-level window starts hidden with an empty rectangle, whatever its style says.
HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU, HINSTANCE, LPVOID) {
    if (className == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Makes the calling thread's queue if it has none yet; that thread becomes the one that has to
    // answer and destroy the window.
    std::shared_ptr<Queue> owner = ownQueue();
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.classes.find(className);
    if (found == r.classes.end()) {
        errno = ENOENT;
        return nullptr;
    }
    Window window;
    window.className = className;
    window.title = windowName != nullptr ? windowName : "";
    window.proc = found->second.lpfnWndProc;
    window.owner = owner;
    window.style = style;
    if ((style & WS_CHILD) != 0) {
        if (parent == nullptr || r.windows.count(key(parent)) == 0) {
            errno = EINVAL;
            return nullptr;
        }
        window.parent = parent;
        window.visible = (style & WS_VISIBLE) != 0;
        // Stored as edges, not sizes: x 5 and width 100 give left 5 and right 105.
        window.rect = RECT{x, y, x + width, y + height};
    }
    const std::uintptr_t id = r.nextWindow++;
    r.windows.emplace(id, std::move(window));
    return reinterpret_cast<HWND>(id);
}

BOOL WINAPI ShowWindow(HWND window, int command) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    if (it == r.windows.end()) {
        errno = EINVAL;
        return FALSE;
    }
    // The return value is the earlier visibility, not success: showing a hidden window returns
    // FALSE and leaves errno alone.
    const bool wasVisible = it->second.visible;
    it->second.visible = command != SW_HIDE;
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI IsWindow(HWND window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.windows.count(key(window)) != 0 ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    return it != r.windows.end() && it->second.visible ? TRUE : FALSE;
}

// Null has two meanings: a top-level window has no parent and leaves errno alone, an unknown
// window sets EINVAL.
HWND WINAPI GetParent(HWND window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    if (it == r.windows.end()) {
        errno = EINVAL;
        return nullptr;
    }
    return it->second.parent;
}

std::int32_t WINAPI GetWindowLongA(HWND window, int index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    if (it == r.windows.end() || index != GWL_STYLE) {
        errno = EINVAL;
        return 0;
    }
    // The visible bit is rebuilt from the current state: a child created with 0x56000000 and then
    // hidden reads 0x46000000.
    const DWORD style = (it->second.style & ~WS_VISIBLE) | (it->second.visible ? WS_VISIBLE : 0);
    return static_cast<std::int32_t>(style);
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    if (it == r.windows.end() || width < 0 || height < 0) {
        errno = EINVAL;
        return FALSE;
    }
    it->second.rect = RECT{x, y, x + width, y + height};
    return TRUE;
}

BOOL WINAPI GetWindowRect(HWND window, RECT* rect) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.windows.find(key(window));
    if (it == r.windows.end() || rect == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    *rect = it->second.rect;
    return TRUE;
}

BOOL WINAPI DestroyWindow(HWND window) {
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    if (!findWindow(window, proc, owner)) return FALSE;
    // Queues stand for threads here: a different queue means that the caller is not the window's
    // own thread.
    if (owner != ownQueue()) {
        errno = EPERM;
        return FALSE;
    }
    // Called while the window is still in the table, so the procedure can go on using its handle,
    // and before the registry lock is taken, which it may need.
    proc(window, WM_DESTROY, 0, 0);
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.windows.erase(key(window));
    return TRUE;
}

// A null argument matches anything. The oldest matching window wins, hidden ones included, and a
// miss does not set errno.
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const auto& [id, window] : r.windows) {
        if ((window.style & WS_CHILD) != 0) continue;
        if ((className == nullptr || window.className == className) &&
            (windowName == nullptr || window.title == windowName)) {
            return reinterpret_cast<HWND>(id);
        }
    }
    return nullptr;
}

// Returns 1 for a message, 0 for a quit and -1 for bad arguments, so callers have to test for > 0.
// Filtering by window or message range is refused.
BOOL WINAPI GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr || window != nullptr || filterMin != 0 || filterMax != 0) {
        errno = EINVAL;
        return -1;
    }
    std::shared_ptr<Queue> queue = ownQueue();
    std::unique_lock<std::mutex> held(queue->lock);
    for (;;) {
        // Comes first in each round, so sent messages overtake posted ones. They are answered in
        // here without GetMessageA returning.
        answerSent(*queue, held);
        if (!queue->posted.empty()) {
            *msg = queue->posted.front();
            queue->posted.pop_front();
            return msg->message == WM_QUIT ? 0 : 1;
        }
        if (queue->quit) {
            // Cleared so that a quit ends one loop; a later loop on the same thread starts afresh.
            queue->quit = false;
            *msg = MSG{};
            msg->message = WM_QUIT;
            msg->wParam = static_cast<WPARAM>(queue->quitCode);
            return 0;
        }
        // Posts, sends and quits all notify wake. The loop then looks at the whole state again,
        // which also covers spurious wake-ups.
        queue->wake.wait(held);
    }
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    // The window may have been destroyed between posting and dispatching; the message is then
    // dropped.
    if (!findWindow(msg->hwnd, proc, owner)) return 0;
    return proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
        // Leads to WM_DESTROY through DestroyWindow but does not quit the loop; the window's own
        // procedure has to call PostQuitMessage.
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_QUERYENDSESSION:
            // A window that leaves this message to the default agrees to the session's end.
            return TRUE;
        default:
            return 0;
    }
}

void WINAPI PostQuitMessage(int exitCode) {
    std::shared_ptr<Queue> queue = ownQueue();
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->quit = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    // Without a window the message goes to the calling thread's own queue; DispatchMessageA later
    // ignores it, so the loop has to handle it itself.
    if (window == nullptr) return post(*ownQueue(), msg) ? TRUE : FALSE;
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    if (!findWindow(window, proc, owner)) return FALSE;
    return post(*owner, msg) ? TRUE : FALSE;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> owner;
    if (!findWindow(window, proc, owner)) return 0;
    std::shared_ptr<Queue> self = ownQueue();
    // A direct call, as the thread would otherwise wait for an answer that only it can give.
    if (owner == self) return proc(window, message, wParam, lParam);

    auto sent = std::make_shared<Sent>();
    sent->msg.hwnd = window;
    sent->msg.message = message;
    sent->msg.wParam = wParam;
    sent->msg.lParam = lParam;
    sent->sender = self.get();
    {
        std::lock_guard<std::mutex> hold(owner->lock);
        if (owner->closed) return 0;
        owner->sent.push_back(sent);
        owner->wake.notify_all();
    }
    std::unique_lock<std::mutex> held(self->lock);
    while (!sent->done) {
        // Two threads may send to each other at the same time; answering here lets both finish.
        answerSent(*self, held);
        // answerSent drops the lock while procedures run, so the answer and its notification may
        // have come in the meantime. Waiting without this second test could then sleep for good.
        if (!sent->done) self->wake.wait(held);
    }
    return sent->result;
}

// Nothing is loaded: the name pointer itself serves as the handle.
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR name) {
    return reinterpret_cast<HICON>(const_cast<char*>(name != nullptr ? name : IDI_APPLICATION));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
    return reinterpret_cast<HCURSOR>(const_cast<char*>(name != nullptr ? name : IDC_ARROW));
}

HGDIOBJ WINAPI GetStockObject(int object) {
    // The 1 is added so that object number 0 still gives a non-null handle.
    return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(object) + 1);
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (handler == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (add) {
        // Duplicates are kept: a handler added twice is asked twice and has to be removed twice.
        r.handlers.push_back(handler);
        return TRUE;
    }
    for (auto it = r.handlers.rbegin(); it != r.handlers.rend(); ++it) {
        if (*it == handler) {
            // A reverse iterator's base() lies one past its element, hence the step. With two
            // entries, rbegin() stands for index 1, and next(rbegin()).base() is begin() + 1, the
            // same entry.
            r.handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    errno = EINVAL;
    return FALSE;
}

namespace winsession {

bool endSession(bool logoff) {
    // Handles are collected first because SendMessageA takes the registry lock itself, and the
    // procedures may create or destroy windows.
    std::vector<HWND> windows;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (const auto& entry : r.windows) {
            if ((entry.second.style & WS_CHILD) == 0) windows.push_back(reinterpret_cast<HWND>(entry.first));
        }
    }
    const LPARAM reason = logoff ? ENDSESSION_LOGOFF : 0;
    bool agreed = true;
    for (HWND window : windows) {
        // The remaining windows are asked even after a refusal. A window that has gone since the
        // list was made yields 0 and so counts as refusing.
        if (SendMessageA(window, WM_QUERYENDSESSION, 0, reason) == 0) agreed = false;
    }
    for (HWND window : windows) {
        SendMessageA(window, WM_ENDSESSION, agreed ? TRUE : FALSE, reason);
    }
    return agreed;
}

bool consoleEvent(DWORD ctrlType) {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        // A copy, so that a handler can add or remove handlers without meeting the lock.
        handlers = r.handlers;
    }
    bool handled = false;
    // Handlers run on a thread of their own, as console control handlers do on Windows. The join
    // lets handled be a plain bool.
    std::thread raiser([&] {
        for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) {
            handled = (*it)(ctrlType) != FALSE;
        }
    });
    raiser.join();
    return handled;
}

}  // namespace winsession
