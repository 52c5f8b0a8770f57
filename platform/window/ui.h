// Event-loop services of the window layer that the run-time services build on.
// UI thread only (postToUiThread excepted); each may run other handlers nested inside it.
#pragma once

#include <functional>
#include <string>

namespace dd {

// Shows a notice with the stop icon and one OK button, with no owner, modal to the whole
// application; returns when it is closed.
void showMessageBox(const std::string& text, const std::string& title);

// Returns once more than ms milliseconds have passed, dispatching window events meanwhile.
// Blocks on "next event or the deadline"; a quit request does not end it early.
void waitProcessingEvents(int ms);

// Any thread: has task run on the UI thread from its event loop (or from a wait or message box
// nested in a handler), soon and in the order posted. Returns at once. A task still waiting when
// the windows are released is dropped, never run.
void postToUiThread(std::function<void()> task);

// Destroys every window of the application without raising any of its events; from then on
// no handler runs.
void releaseWindows();

} // namespace dd
