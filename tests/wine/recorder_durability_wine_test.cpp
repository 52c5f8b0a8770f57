// What a take must survive that only the Windows build's tests check, under Wine (the rest,
// shared with Linux, is in tests/recorder): the free-space watch as Windows answers it.
#include "recorder_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace dd::test {
namespace {

// The free-space watch as Windows answers it: with a margin beyond any disk, the first flush finds
// too little room for a stop, says so and tells the owner; the take itself goes on whole.
TEST_F(DurableRecording, TooLittleRoomForAStopRaisesTheAlarmAndKeepsTheTake) {
    RecorderLimits limits;
    limits.spaceMarginBytes = std::uint64_t{1} << 62;
    auto take = recorder(file(kSpool), limits);
    std::atomic<int> notified{0};
    take->setNotifier([&notified] { notified.fetch_add(1); });
    ASSERT_TRUE(take->start());
    EXPECT_FALSE(take->mustStop());
    feed(0, 2 * kHalfSecond);
    for (int i = 0; i < 250 && !take->mustStop(); ++i) {
        Sleep(20);
    }
    ASSERT_TRUE(take->mustStop());
    EXPECT_EQ(take->lastError().kind, FailureKind::DiskLow) << logText(take->lastError());
    EXPECT_LT(take->lastError().freeBytes, take->lastError().neededBytes)
        << "it names the room there is and the room a stop needs";
    EXPECT_GE(notified.load(), 1);
    ASSERT_TRUE(take->saveByMove(file("take.wav"), IfExists::Replace));
    EXPECT_EQ(rampRuns(samplesOf(file("take.wav"))), expectedRampRuns({{0, 2 * kHalfSecond}}));
    EXPECT_EQ(take->droppedBytes(), 0u);
}

} // namespace
} // namespace dd::test
