// The sleep guard on Windows: the thread's execution state while held and after. No call reads
// that state alone: SetThreadExecutionState returns the one it replaces, so it is read by
// clearing it and putting it back.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/services/sleep_guard.h"

namespace dd {
namespace {

EXECUTION_STATE executionState() {
    const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
    if ((state & ES_CONTINUOUS) != 0) {
        SetThreadExecutionState(state);
    }
    return state;
}

TEST(SleepGuard, KeepsTheSystemNotTheDisplayAwakeWhileHeld) {
    SleepGuard guard;
    guard.hold("咚咚鸟录音工具正在录音");
    EXPECT_EQ(executionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED))
        << "the display may turn off and the workstation lock";
    guard.hold("again");
    EXPECT_EQ(executionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));

    guard.release();
    EXPECT_EQ(executionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
    guard.release();
    EXPECT_EQ(executionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

TEST(SleepGuard, LetsGoWhenItGoes) {
    {
        SleepGuard guard;
        guard.hold("咚咚鸟录音工具正在录音");
        ASSERT_EQ(executionState(),
                  static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    }
    EXPECT_EQ(executionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

} // namespace
} // namespace dd
