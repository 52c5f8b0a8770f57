// The queue behind postToUiThread: tasks from any thread, run on the UI thread by a hidden
// message-only window. post() from any thread; open() and drop() on the UI thread only.
#pragma once

#include <functional>

namespace dd::win32 {

// Makes the hidden window that runs the tasks, unless it exists. Called as the first form is
// created, on the thread that then owns the windows.
void openUiTasks();

// Queues task to run on the UI thread from whatever dispatches its messages: the message loop,
// a wait, a message box. Dropped (never run) when there is no window to run it.
void postUiTask(std::function<void()> task);

// Drops every task still waiting and destroys the hidden window; later posts are dropped until
// the next openUiTasks().
void dropUiTasks();

} // namespace dd::win32
