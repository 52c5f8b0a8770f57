// What a take must survive that only the native build's tests can stage (the rest, shared with
// Windows, is in tests/recorder): saves that rename instead of copying, a recording whose saves
// failed, a folder moved under a take, and a disk that fills up (told while a stop still has
// room; the spool stays a WAV).
#include "recorder_fixture.h"

#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace dd::test {
namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string systemText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

std::vector<std::string> namesIn(const std::string& folder) {
    return RecorderRig::namesIn(folder);
}

TEST_F(DurableRecording, SaveByMoveRenamesTheSpoolAndLaterSavesCopyFromIt) {
    const std::string spool = file(kSpool);
    auto take = recorder(spool);
    ASSERT_TRUE(take->start());
    feed(0, kSecond);
    ASSERT_TRUE(
        take->saveByMove(file("stamped.wav"), IfExists::Replace)); // ends the capture, like save
    EXPECT_FALSE(std::filesystem::exists(spool)) << "moved, not copied";
    EXPECT_TRUE(m_rig.streamsAre(0));
    ASSERT_TRUE(take->save(file("录音.wav"), IfExists::Replace));
    // A second move copies: the stamped file is the user's now.
    ASSERT_TRUE(take->saveByMove(file("again.wav"), IfExists::Replace));

    const auto stamped = readFileBytes(file("stamped.wav"));
    ASSERT_TRUE(stamped);
    EXPECT_TRUE(readFileBytes(file("录音.wav")) == stamped);
    EXPECT_TRUE(readFileBytes(file("again.wav")) == stamped);
    EXPECT_EQ(rampRuns(samplesOf(file("stamped.wav"))), expectedRampRuns({{0, kSecond}}));

    // A new take, and the recorder going, leave the moved file alone.
    ASSERT_TRUE(take->start());
    feed(kSecond, 2 * kSecond);
    take.reset();
    EXPECT_TRUE(readFileBytes(file("stamped.wav")) == stamped);
    EXPECT_FALSE(std::filesystem::exists(spool));
}

// A save by move that fails (here: the folder it names is a file) leaves the spool the only
// copy of the recording. Neither the next start nor the end of the recorder may delete it: the
// start hands it over as a finished part, the end leaves it for the next start-up's recovery.
TEST_F(DurableRecording, ARecordingWhoseSaveFailedOutlivesTheNextStartAndTheRecorder) {
    ASSERT_TRUE(writeTextFile(file("plain"), "a file, not a folder"));
    const std::string spool = file(kSpool);
    auto take = recorder(spool);
    ASSERT_TRUE(take->start());
    feed(0, kSecond);
    EXPECT_FALSE(take->saveByMove(file("plain/stamped.wav"), IfExists::Replace));
    EXPECT_FALSE(take->save(file("plain/录音.wav"), IfExists::Replace));

    // Recording again: the unsaved take comes back as a part, whole.
    ASSERT_TRUE(take->start());
    const auto handed = take->takeFinishedParts();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(rampRuns(samplesOf(handed[0].path)), expectedRampRuns({{0, kSecond}}));
    // Named by the application, as a stop would name it.
    std::filesystem::rename(handed[0].path, file("first.wav"));

    // The second take's save fails too, and the recorder goes: its spool stays, whole.
    feed(kSecond, 2 * kSecond);
    EXPECT_FALSE(take->saveByMove(file("plain/stamped.wav"), IfExists::Replace));
    take.reset();
    EXPECT_EQ(rampRuns(samplesOf(spool)), expectedRampRuns({{kSecond, 2 * kSecond}}));

    // A take that was saved leaves no spool behind, as before.
    auto saved = recorder(spool);
    ASSERT_TRUE(saved->start());
    ASSERT_EQ(saved->takeFinishedParts().size(), 1u) << "the kept spool is recovered first";
    feed(2 * kSecond, 3 * kSecond);
    ASSERT_TRUE(saved->saveByMove(file("stamped.wav"), IfExists::Replace));
    saved.reset();
    EXPECT_FALSE(std::filesystem::exists(spool));
    EXPECT_EQ(rampRuns(samplesOf(file("stamped.wav"))),
              expectedRampRuns({{2 * kSecond, 3 * kSecond}}));
}

// The folder is moved while a take records into it: the save under the old folder's name fails,
// the recorder names where its file really is, and that file outlives the recorder, whole.
TEST_F(DurableRecording, ATakeWhoseFolderWasMovedIsFoundWhereTheFolderWent) {
    std::filesystem::create_directory(file("run"));
    const std::string spool = file("run/" + std::string(kSpool));
    auto take = recorder(spool);
    ASSERT_TRUE(take->start());
    feed(0, kSecond);
    std::filesystem::rename(file("run"), file("moved"));
    feed(kSecond, 2 * kSecond);

    EXPECT_FALSE(take->saveByMove(file("run/stamped.wav"), IfExists::Replace));
    EXPECT_EQ(take->lastError(), systemFailure(systemText(ENOENT)));
    EXPECT_EQ(take->recordingLocation(),
              std::filesystem::canonical(file("moved/" + std::string(kSpool))).string());
    take.reset();
    EXPECT_EQ(namesIn(file("moved")), std::vector<std::string>{kSpool});
    EXPECT_EQ(rampRuns(samplesOf(file("moved/" + std::string(kSpool)))),
              expectedRampRuns({{0, 2 * kSecond}}));
}

// The frames of the ramp in s16le stereo samples, and the last of them (silence passed over:
// PipeWire and a sink that ran dry add it; a ramp frame is silent only once in 65536).
struct RampCount {
    std::uint64_t frames = 0;
    std::uint16_t last = 0;
};
RampCount countRamp(const std::vector<std::uint8_t>& samples) {
    RampCount count;
    for (std::size_t i = 0; i + kFrameBytes <= samples.size(); i += kFrameBytes) {
        const auto left = static_cast<std::uint16_t>(samples[i] | samples[i + 1] << 8);
        const auto right = static_cast<std::uint16_t>(samples[i + 2] | samples[i + 3] << 8);
        if (left != 0 || right != 0) {
            ++count.frames;
            count.last = left;
        }
    }
    return count;
}

// A recorder the system stops in its tracks (SIGSTOP: a starved or stopped process; the same as
// a computer asleep) while the source goes on: the server keeps what it can for the stream and
// drops the rest. The take says how much went missing, about as much as did, and its stop does
// not blame the end, which is whole. What went missing is what a reader beside it that nothing
// stopped has and the take has not: on a loaded machine the source itself may drop or delay
// frames, which is no loss of the recorder's.
TEST_F(DurableRecording, AudioLostWhileTheRecorderWasStoppedIsToldAndTheEndIsNotBlamed) {
    const std::string saved = file("saved.wav");
    ASSERT_TRUE(m_rig.waitForStreams(0)) << "a stream is left from before";
    // The source keeps real time throughout, as a microphone does: PipeWire's pipe source reads
    // at the graph's pace, so a write that blocks on the full FIFO is such a source; under
    // PulseAudio the ramp is played on a sink's clock instead.
    const bool clocked = m_rig.exact();
    if (clocked) {
        ASSERT_TRUE(m_rig.useClockedSource());
    }
    auto child = m_rig.startChild(file(kSpool), saved);
    ASSERT_TRUE(child->started());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "the child does not record. " << m_rig.childOutput();
    const std::string referencePath = file("reference.raw");
    const auto reference = m_rig.recordTheSource(referencePath);
    ASSERT_TRUE(reference);
    // Longer than the server keeps audio for a stream that takes none: about 24 s of this
    // format under PulseAudio, and less under PipeWire. The loss shows once the child has caught
    // up and stayed behind for a while.
    const std::uint64_t before = 3 * kSecond;
    const std::uint64_t held = 28 * kSecond;
    const std::uint64_t fed = before + held + 14 * kSecond;
    std::unique_ptr<Subprocess> player;
    bool fedAll = false;
    std::thread source;
    if (clocked) {
        player = m_rig.playRampOnTheClock(0, fed);
        ASSERT_TRUE(player);
    } else {
        source = std::thread([this, fed, &fedAll] { fedAll = m_rig.feed(0, fed); });
    }
    const auto told = [this] {
        return m_rig.childOutput().find("recorder_child: missing ") != std::string::npos;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(before * 1000 / kSecond));
    const bool froze = child->freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(held * 1000 / kSecond));
    const bool thawed = child->thaw();
    const bool wasTold = waitFor(told, std::chrono::seconds(30));
    if (clocked) {
        fedAll = player->waitForExit(std::chrono::seconds(60));
    } else {
        source.join();
    }
    ASSERT_TRUE(froze && thawed);
    ASSERT_TRUE(fedAll) << "the ramp was not played out";
    EXPECT_TRUE(wasTold) << "no loss was told. " << m_rig.childOutput();
    const auto lastFrame = static_cast<std::uint16_t>((fed - 1) % 65536);
    const auto referenceHasAll = [&referencePath, lastFrame] {
        const auto bytes = RecorderRig::readBytes(referencePath);
        return bytes && countRamp(*bytes).last == lastFrame;
    };
    ASSERT_TRUE(waitFor(referenceHasAll, std::chrono::seconds(10)))
        << "the reader beside the recorder never had the ramp's end";
    ASSERT_TRUE(child->stop()) << m_rig.childOutput();

    const std::string output = m_rig.childOutput();
    int drained = -1;
    long long missingMs = -1;
    const auto at = output.find("recorder_child: stopped: ");
    ASSERT_NE(at, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + at,
                          "recorder_child: stopped: drained %d, missing %lld ms", &drained,
                          &missingMs),
              2)
        << output;
    EXPECT_EQ(drained, 1) << "the stop blamed the end. " << output;

    const auto wav = RecorderRig::wavAt(saved);
    ASSERT_TRUE(wav) << "the take was not saved. " << output;
    const RampCount take = countRamp(wav->samples);
    const RampCount given = countRamp(*RecorderRig::readBytes(referencePath));
    EXPECT_EQ(take.last, lastFrame) << "the end is not whole";
    ASSERT_LE(take.frames, given.frames);
    const double lostSeconds = static_cast<double>(given.frames - take.frames) / kSecond;
    ASSERT_GT(lostSeconds, 1.0) << "the server dropped nothing: the hold was too short for it";
    std::printf("told %lld ms missing; %.2f s were\n", missingMs, lostSeconds);
    EXPECT_NEAR(static_cast<double>(missingMs) / 1000, lostSeconds, 0.5)
        << "told " << missingMs << " ms missing; " << lostSeconds << " s were";
}

struct FullDiskCase {
    const char* name;
    bool stopAtTheAlarm; // as the application does; otherwise recording goes on until the disk
                         // refuses
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.name;
}

class FullDisk : public DurableRecording, public ::testing::WithParamInterface<FullDiskCase> {};

// A 3 MiB disk with the recorder's own margin: the alarm comes once the disk holds little more
// than a copy of the take and what a stop adds to both files, after about 6 s (1 MB), not
// before 5 s; a stop then still renames the spool and writes one copy.
TEST_P(FullDisk, TheAlarmComesWhileAStopHasRoomAndTheSpoolStaysAWav) {
    constexpr std::uint64_t kDiskBytes = 3 * 1024 * 1024;
    SmallDisk disk(kDiskBytes);
    ASSERT_TRUE(disk.mounted());
    const std::string spool = disk.file(kSpool);
    ASSERT_TRUE(writeTextFile(disk.file("录音.wav"), "the previous take"));
    auto take = recorder(spool);
    ASSERT_TRUE(take->start());

    std::uint64_t fed = 0;
    while (!take->mustStop() && fed < 20 * kSecond) {
        feed(fed, fed + kSecond / 4);
        fed += kSecond / 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(take->mustStop()) << "no alarm after " << fed / kSecond << " s";
    EXPECT_EQ(take->droppedBytes(), 0u) << "the alarm must come before the disk refuses audio";
    EXPECT_TRUE(take->lastError().failed());
    const auto atAlarm = readWav(spool);
    ASSERT_TRUE(atAlarm);
    // Under PipeWire the pipe source adds silence between the feeds, so the audio never stops:
    // the header describes what was there at the last flush, a second ago at most. The spool,
    // not the ramp, tells how long the take was.
    const bool exact = m_rig.exact();
    if (exact) {
        expectCompleteWav(*atAlarm, "the spool at the alarm");
    } else {
        EXPECT_EQ(atAlarm->riffSize, atAlarm->dataSize + 36u);
        EXPECT_LE(atAlarm->dataSize + 44u, atAlarm->fileSize);
    }
    EXPECT_GE(exact ? fed : atAlarm->dataSize / kFrameBytes + kSecond, 5 * kSecond)
        << "the alarm came while the disk had room for much more";

    if (GetParam().stopAtTheAlarm) {
        EXPECT_TRUE(take->stop());
        ASSERT_TRUE(take->saveByMove(disk.file("stamped.wav"), IfExists::Replace))
            << logText(take->lastError());
        ASSERT_TRUE(take->save(disk.file("录音.wav"), IfExists::Replace))
            << logText(take->lastError());
        EXPECT_EQ(rampRuns(samplesOf(disk.file("stamped.wav"))), expectedRampRuns({{0, fed}}));
        EXPECT_TRUE(readFileBytes(disk.file("录音.wav")) ==
                    readFileBytes(disk.file("stamped.wav")));
        return;
    }

    // Ignored, the alarm is followed by a disk that refuses audio: 15 s more (2.6 MB) is more
    // than the disk has left. Fed at four times real time, so that the writer keeps up even in
    // a sanitizer's build and only the disk's refusal loses audio, never a full queue.
    for (std::uint64_t at = fed; at < fed + 15 * kSecond; at += kSecond) {
        feed(at, at + kSecond);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(waitFor([&] { return take->lastError() == systemFailure(systemText(ENOSPC)); },
                        std::chrono::seconds(10)))
        << "the disk never filled: " << logText(take->lastError());
    EXPECT_GT(take->droppedBytes(), 0u);
    const auto spooled = samplesOf(spool);
    const auto runs = rampRuns(spooled);
    ASSERT_EQ(runs.size(), 1u) << "the spool holds a prefix of the ramp with no gap";
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_GE(spooled.size(), atAlarm->dataSize);

    EXPECT_TRUE(take->stop());
    if (exact) {
        EXPECT_EQ(spooled.size() + take->droppedBytes(), (fed + 15 * kSecond) * kFrameBytes)
            << "every frame is either kept or counted as lost";
    }
    // The rename needs no room; the copy cannot be made, and says so without leaving any part
    // of itself or touching the previous working file.
    ASSERT_TRUE(take->saveByMove(disk.file("stamped.wav"), IfExists::Replace))
        << logText(take->lastError());
    EXPECT_TRUE(samplesOf(disk.file("stamped.wav")) == spooled);
    EXPECT_FALSE(take->save(disk.file("录音.wav"), IfExists::Replace));
    EXPECT_EQ(take->lastError(), systemFailure(systemText(ENOSPC)));
    EXPECT_EQ(readTextFile(disk.file("录音.wav")), "the previous take");
    EXPECT_EQ(namesIn(disk.path()), (std::vector<std::string>{"stamped.wav", "录音.wav"}));
}

INSTANTIATE_TEST_SUITE_P(Recorder, FullDisk,
                         ::testing::Values(FullDiskCase{"StopAtTheAlarm", true},
                                           FullDiskCase{"RecordOnUntilTheDiskRefuses", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dd::test
