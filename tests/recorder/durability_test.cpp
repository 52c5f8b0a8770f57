// What a take must survive, the same on Linux and Windows: a recorder killed mid-take, as a
// crash would end it, leaves a spool that recovery finishes, while a live recorder's spool is
// never touched and reads as a complete WAV from elsewhere; a start hands over what a dead
// recorder left; a take longer than the part size goes on in new files, frame for frame; a save
// that cannot be written says why and leaves no file.
#include "recorder_fixture.h"

#include "platform/recorder/spool_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace dd::test {
namespace {

// Waits (up to 10 s) until the spool a recorder holds reads, from another handle, as a complete
// WAV of exactly the ramp's frames [0, frames).
bool spoolDescribesTheRamp(const std::string& spool, std::uint64_t frames, bool atRest) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto wav = RecorderRig::wavAt(spool);
        if (wav && rampRuns(wav->samples) == expectedRampRuns({{0, frames}}) &&
            (!atRest ||
             (wav->fileSize == wav->dataSize + 44 && wav->riffSize + 8 == wav->fileSize))) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The child records the ramp into its spool; the test kills it while the ramp flows, then
// recovers the spool.
TEST_F(DurableRecording, KilledRecorderLosesAtMostAQuarterSecondAndALiveOnesSpoolIsLeftAlone) {
    const std::string spool = file(kSpool);
    // Under Wine the counts follow the server by a moment: a stream of an earlier test's that is
    // still being taken down must not pass for the child's.
    ASSERT_TRUE(m_rig.waitForStreams(0)) << "a stream is left from before";
    auto child = m_rig.startChild(spool);
    ASSERT_TRUE(child->started());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "the child does not record. " << m_rig.childOutput();
    feed(0, 2 * kSecond);
    // The header catches up with the audio within about a second. Under PipeWire the pipe
    // source goes on with silence, so the file never comes to rest.
    ASSERT_TRUE(spoolDescribesTheRamp(spool, 2 * kSecond, m_rig.exact()))
        << "the spool on disk never described the audio";

    // A live recorder's spool: recovery passes it by, and another recorder cannot take it.
    const auto before = RecorderRig::readBytes(spool);
    ASSERT_TRUE(before);
    const SpoolRecovery whileAlive = recoverAbandonedSpools(spool);
    EXPECT_TRUE(whileAlive.recordings.empty());
    EXPECT_TRUE(whileAlive.errors.empty());
    {
        auto second = recorder(spool);
        EXPECT_FALSE(second->start());
        EXPECT_TRUE(second->lastError().failed());
    }
    const auto after = RecorderRig::readBytes(spool);
    ASSERT_TRUE(after);
    if (m_rig.exact()) {
        EXPECT_EQ(*after, *before);
    } else {
        // The live recorder itself goes on appending (silence, under PipeWire) and rewriting its
        // header meanwhile: what the refused one must not have touched is the audio already there.
        ASSERT_GE(after->size(), before->size());
        EXPECT_TRUE(std::equal(before->begin() + 44, before->end(), after->begin() + 44))
            << "the audio of a live recorder's spool changed";
    }
    EXPECT_TRUE(RecorderRig::exists(spool));
    EXPECT_TRUE(m_rig.streamsAre(1)) << "the refused recorder must not capture";
    ASSERT_TRUE(child->running());

    const std::time_t feedingFrom = std::time(nullptr);
    const std::uint64_t fed = 5 * kSecond;
    // Killed as the ramp still flows: what the server holds for the child then (a fragment at
    // most) is lost with it and counts, as does what the child had not written.
    ASSERT_TRUE(m_rig.writeAtDevicePace(2 * kSecond, fed))
        << "the ramp's source stopped taking frames";
    ASSERT_TRUE(child->kill());
    // Never read by the server, so never captured. Asked after the kill: the server may read a
    // little more meanwhile, which only makes the loss below look larger than it was.
    const std::int64_t unread = m_rig.unreadFrames();
    ASSERT_GE(unread, 0);

    const SpoolRecovery recovery = recoverAbandonedSpools(spool);
    EXPECT_TRUE(recovery.errors.empty())
        << recovery.errors.front().path << ": " << logText(recovery.errors.front().why);
    ASSERT_EQ(recovery.recordings.size(), 1u);
    const RecordingFile& recovered = recovery.recordings[0];
    EXPECT_FALSE(RecorderRig::exists(spool)) << "the name must be free for the next take";
    // What the server held for it and what it had not written yet.
    expectRecoveredRampPrefix(samplesOf(recovered.path), 2 * kSecond,
                              fed - static_cast<std::uint64_t>(unread), RecorderRig::kKill,
                              RecorderRig::kMostSecondsLostToAKill);

    EXPECT_EQ(RecorderRig::modifiedTime(recovered.path), recovered.lastWritten);
    EXPECT_GE(recovered.lastWritten, feedingFrom);
    EXPECT_LE(recovered.lastWritten, std::time(nullptr));

    // The spool's name takes a new recording at once.
    auto next = recorder(spool);
    EXPECT_TRUE(next->start());
}

// The application recovers at start-up, but a start must never empty a spool it did not write.
TEST_F(DurableRecording, StartHandsOverWhatADeadRecorderLeftInTheSpool) {
    const std::string spool = file(kSpool);
    {
        // Header never updated, then the ramp's first half second: what a killed recorder leaves.
        auto left = recorder(file("left.wav.part"));
        ASSERT_TRUE(left->start());
        feed(0, kHalfSecond);
        ASSERT_TRUE(left->save(file("left.wav"), IfExists::Replace));
        auto bytes = RecorderRig::readBytes(file("left.wav"));
        ASSERT_TRUE(bytes);
        std::fill(bytes->begin() + 4, bytes->begin() + 8, 0);
        std::fill(bytes->begin() + 40, bytes->begin() + 44, 0);
        ASSERT_TRUE(RecorderRig::writeText(spool, std::string(bytes->begin(), bytes->end())));
    }
    auto take = recorder(spool);
    ASSERT_TRUE(take->start());
    const auto handed = take->takeFinishedParts();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(rampRuns(samplesOf(handed[0].path)), expectedRampRuns({{0, kHalfSecond}}));
    feed(2 * kHalfSecond, 3 * kHalfSecond);
    ASSERT_TRUE(take->save(file("take.wav"), IfExists::Replace));
    EXPECT_EQ(rampRuns(samplesOf(file("take.wav"))),
              expectedRampRuns({{2 * kHalfSecond, 3 * kHalfSecond}}));
}

// A limit of 50001 bytes holds 12500 whole frames; neither the server's blocks nor the backend's
// buffers divide it, so the switch falls inside them.
TEST_F(DurableRecording, PartsAtTheSizeLimitAndTheLastSaveAreTheRampFrameForFrame) {
    constexpr std::uint32_t kPartBytes = 50000;
    auto take = recorder(file(kSpool), RecorderLimits{kPartBytes + 1});
    std::atomic<int> notified{0};
    take->setNotifier([&notified] { notified.fetch_add(1); });
    ASSERT_TRUE(take->start());
    for (std::uint64_t at = 0; at < 2 * kSecond; at += kQuarterSecond) {
        feed(at, at + kQuarterSecond);
    }
    EXPECT_TRUE(take->stop());

    const auto parts = take->takeFinishedParts();
    // Under PipeWire the pipe source adds silence between the feeds: the take is longer.
    const bool exact = m_rig.exact();
    const std::uint64_t totalBytes = 2 * kSecond * kFrameBytes;
    if (exact) {
        ASSERT_EQ(parts.size(), totalBytes / kPartBytes);
    }
    ASSERT_GE(parts.size(), totalBytes / kPartBytes);
    EXPECT_GE(notified.load(), static_cast<int>(parts.size()));
    std::vector<std::uint8_t> joined;
    for (const RecordingFile& part : parts) {
        const auto wav = RecorderRig::wavAt(part.path);
        ASSERT_TRUE(wav) << part.path;
        expectCompleteWav(*wav, part.path);
        EXPECT_EQ(wav->dataSize, kPartBytes) << part.path;
        EXPECT_EQ(wav->channels, 2u);
        EXPECT_NE(part.lastWritten, 0);
        joined.insert(joined.end(), wav->samples.begin(), wav->samples.end());
    }
    EXPECT_TRUE(take->takeFinishedParts().empty()) << "each part is handed over once";

    ASSERT_TRUE(take->saveByMove(file("last.wav"), IfExists::Replace));
    EXPECT_FALSE(RecorderRig::exists(file(kSpool))) << "moved, not copied";
    const auto last = samplesOf(file("last.wav"));
    if (exact) {
        EXPECT_EQ(last.size(), totalBytes % kPartBytes);
    }
    EXPECT_LT(last.size(), kPartBytes);
    joined.insert(joined.end(), last.begin(), last.end());
    EXPECT_EQ(rampRuns(joined), expectedRampRuns({{0, 2 * kSecond}}));
    EXPECT_EQ(take->droppedBytes(), 0u);
}

struct SaveMethod {
    const char* name;
    bool (Recorder::*save)(const std::string&, IfExists);
};

// Tried while the take records (the failed save has ended the capture all the same) and once it
// has stopped.
TEST_F(DurableRecording, ASaveThatCannotBeWrittenSaysWhyAndLeavesNoFile) {
    // Root ignores permission bits, but nobody can make a file under a regular file.
    ASSERT_TRUE(RecorderRig::writeText(file("plain"), "a file, not a folder"));
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "stopped first" : "while recording");
        const std::string spool = file(stoppedFirst ? "stopped.wav.part" : kSpool);
        auto take = recorder(spool);
        ASSERT_TRUE(take->start());
        feed(0, kHalfSecond);
        if (stoppedFirst) {
            ASSERT_TRUE(take->stop());
        }
        const auto namesBefore = RecorderRig::namesIn(m_rig.folder());

        const SaveMethod methods[] = {{"save", &Recorder::save},
                                      {"saveByMove", &Recorder::saveByMove}};
        for (const SaveMethod& method : methods) {
            EXPECT_FALSE(((*take).*method.save)(file("plain", "take.wav"), IfExists::Replace))
                << method.name;
            EXPECT_TRUE(take->lastError().failed()) << method.name << ": the reason is told";
            if (const auto reason = RecorderRig::notAFolderReason()) {
                EXPECT_EQ(take->lastError(), systemFailure(*reason)) << method.name;
            }
            EXPECT_EQ(RecorderRig::namesIn(m_rig.folder()), namesBefore)
                << method.name << ": no file, temporary or not";
            EXPECT_EQ(RecorderRig::readText(file("plain")), "a file, not a folder");
        }
        // The recording is still whole.
        ASSERT_TRUE(take->save(file("take.wav"), IfExists::Replace));
        EXPECT_EQ(rampRuns(samplesOf(file("take.wav"))), expectedRampRuns({{0, kHalfSecond}}));
        // No save by move took it, so the spool outlives the recorder, for the next start.
        take.reset();
        EXPECT_EQ(rampRuns(samplesOf(spool)), expectedRampRuns({{0, kHalfSecond}}));
    }
}

} // namespace
} // namespace dd::test
