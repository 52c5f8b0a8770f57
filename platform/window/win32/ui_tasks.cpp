#include "ui_tasks.h"
#include "platform/common/log.h"

#include <windows.h>

#include <deque>
#include <mutex>
#include <utility>

#include "win32_text.h"

#include "platform/common/win32_error.h"

namespace dd::win32 {

namespace {

constexpr wchar_t kClassName[] = L"DongdongRecorderTasks";
// One per queued task. A window message rather than a thread message: a message box's own loop
// dispatches the first and silently drops the second.
constexpr UINT kRunTask = WM_APP + 1;

struct TaskQueue {
    std::mutex lock;
    HWND window = nullptr; // null: no UI thread to run tasks, so posts are dropped
    std::deque<std::function<void()>> tasks;
};

TaskQueue& queue() {
    static TaskQueue instance;
    return instance;
}

// Takes the oldest task and runs it outside the lock, so that it may post again, wait or even
// drop the queue. A message whose task was dropped meanwhile finds nothing and does nothing.
LRESULT CALLBACK taskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunTask) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    std::function<void()> task;
    {
        TaskQueue& q = queue();
        std::lock_guard guard(q.lock);
        if (q.window != window || q.tasks.empty()) {
            return 0;
        }
        task = std::move(q.tasks.front());
        q.tasks.pop_front();
    }
    if (task) {
        task();
    }
    return 0;
}

} // namespace

void openUiTasks() {
    TaskQueue& q = queue();
    {
        std::lock_guard guard(q.lock);
        if (q.window) {
            return;
        }
    }
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = taskWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            logLine(std::string("tasks for the window cannot run: ") +
                    systemErrorText(GetLastError()));
            return;
        }
        registered = true;
    }
    // Message-only: never shown, never enumerated, and no broadcast reaches it.
    const HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        logLine(std::string("tasks for the window cannot run: ") + systemErrorText(GetLastError()));
        return;
    }
    std::lock_guard guard(q.lock);
    q.window = window;
}

void postUiTask(std::function<void()> task) {
    TaskQueue& q = queue();
    std::unique_lock guard(q.lock);
    if (!q.window || !task) {
        return; // dropped; task is released outside the lock
    }
    q.tasks.push_back(std::move(task));
    // PostMessage never waits for the UI thread, so holding the lock across it is safe, and it
    // keeps drop from destroying the window between the check above and the post.
    if (!PostMessageW(q.window, kRunTask, 0, 0)) {
        const DWORD code = GetLastError();
        std::function<void()> refused = std::move(q.tasks.back());
        q.tasks.pop_back();
        guard.unlock();
        logLine(std::string("a task for the window was dropped: ") + systemErrorText(code));
    }
}

void dropUiTasks() {
    TaskQueue& q = queue();
    HWND window = nullptr;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(q.lock);
        window = std::exchange(q.window, nullptr);
        dropped.swap(q.tasks);
    }
    // Released outside the lock: a task's captures may post from their destructors.
    dropped.clear();
    if (window) {
        DestroyWindow(window); // its messages still queued go with it
    }
}

} // namespace dd::win32
