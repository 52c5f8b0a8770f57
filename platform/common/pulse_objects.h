// Owners of libpulse objects, for capture and playback alike: each is torn down in one place,
// its callbacks cleared first, and the threaded main loop's lock as a lockable (the error text
// is pulse_error.h). Deleters run on the owner's thread, with a threaded main loop locked.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace dd {

// Main loop lock for std::lock_guard. Never taken inside a libpulse callback (it is held there).
class MainloopLock {
  public:
    explicit MainloopLock(pa_threaded_mainloop* mainloop) : m_mainloop(mainloop) {}
    void lock() { pa_threaded_mainloop_lock(m_mainloop); }
    void unlock() { pa_threaded_mainloop_unlock(m_mainloop); }

  private:
    pa_threaded_mainloop* m_mainloop = nullptr;
};

struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
// Clears the callbacks before disconnecting, so none runs on a half-destroyed owner.
struct StreamDeleter {
    void operator()(pa_stream* stream) const;
};
struct ContextDeleter {
    void operator()(pa_context* context) const;
};
// Stops the loop's thread (call it unlocked, and not from that thread), then frees it.
struct ThreadedMainloopDeleter {
    void operator()(pa_threaded_mainloop* mainloop) const;
};
struct MainloopDeleter {
    void operator()(pa_mainloop* mainloop) const { pa_mainloop_free(mainloop); }
};

using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using ThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, ThreadedMainloopDeleter>;
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;

} // namespace dd
