// The fixtures of the recorder tests that Linux and Windows both run: one source for both, the
// platform's parts in its recorder_rig.h (tests/integration for the native build against a private
// PulseAudio or PipeWire server, tests/wine for the Windows build under Wine). The recorder records
// the ramp and what comes back is checked frame by frame, so a missing, doubled or stray frame
// shows. Use from the test's thread.
#pragma once

#include "recorder_rig.h"

#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"
#include "tests/support/ramp.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dd::test {

constexpr std::uint64_t kSecond = 44100; // frames of the ramp
// Wine passes captured audio on in whole 10 ms periods (441 frames), and a take whose length is
// not a multiple of that leaves its last part inside Wine: every stretch fed is a whole number.
constexpr std::uint64_t kHalfSecond = kSecond / 2;
constexpr std::uint64_t kQuarterSecond = kSecond / 4;
constexpr std::uint32_t kFrameBytes = 4;
constexpr const char* kSpool = "录音.wav.part";

// A complete WAV: both sizes agree with the file's length, in whole frames.
inline void expectCompleteWav(const WavFile& wav, const std::string& what) {
    EXPECT_EQ(wav.riffSize + 8u, wav.fileSize) << what;
    EXPECT_EQ(wav.dataSize + 44u, wav.fileSize) << what;
    EXPECT_EQ(wav.dataSize % kFrameBytes, 0u) << what;
}

class RigTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_rig.open()); }

    std::string file(const std::string& name) const { return m_rig.file(name); }
    // A name inside a folder of the test's folder.
    std::string file(const std::string& folder, const std::string& name) const {
        return m_rig.file(folder) + RecorderRig::kSeparator + name;
    }

    // Frames [from, to) of the ramp, captured (or, with nobody recording, consumed) before the
    // call returns.
    void feed(std::uint64_t from, std::uint64_t to) {
        ASSERT_TRUE(m_rig.feed(from, to)) << "the ramp's source stopped taking frames";
    }
    void feedAtDevicePace(std::uint64_t from, std::uint64_t to) {
        ASSERT_TRUE(m_rig.feedAtDevicePace(from, to)) << "the ramp's source stopped taking frames";
    }

    std::unique_ptr<SoundRecorder> recorder(const std::string& spool, RecorderLimits limits = {}) {
        auto made = std::make_unique<SoundRecorder>(spool, makeCaptureBackend(), limits);
        EXPECT_TRUE(made->setFormat(2, 44100, 16)); // the ramp's own format: no conversion
        return made;
    }

    // The samples of the complete WAV at path.
    std::vector<std::uint8_t> samplesOf(const std::string& path) {
        const auto wav = RecorderRig::wavAt(path);
        if (!wav) {
            ADD_FAILURE() << "no WAV file at " << path;
            return {};
        }
        expectCompleteWav(*wav, path);
        return wav->samples;
    }

    RecorderRig m_rig;
};

// A recorder made for each test, its spool in the test's folder.
class RampRecording : public RigTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RigTest::SetUp());
        m_recorder = recorder(file(kSpool));
    }

    // Saves the recording under name, checks the header describes the samples as 16-bit stereo
    // PCM at 44100 Hz, and returns the samples.
    std::vector<std::uint8_t> saved(const std::string& name) {
        EXPECT_TRUE(m_recorder->save(file(name), IfExists::Replace));
        const auto wav = RecorderRig::wavAt(file(name));
        if (!wav) {
            ADD_FAILURE() << "no WAV file written at " << file(name);
            return {};
        }
        EXPECT_EQ(wav->riffTag, "RIFF");
        EXPECT_EQ(wav->waveTag, "WAVE");
        EXPECT_EQ(wav->fmtTag, "fmt ");
        EXPECT_EQ(wav->channels, 2u);
        EXPECT_EQ(wav->sampleRate, 44100u);
        EXPECT_EQ(wav->bitsPerSample, 16u);
        EXPECT_EQ(wav->dataTag, "data");
        expectCompleteWav(*wav, file(name));
        return wav->samples;
    }

    // Destroyed before the rig: the recorder goes before the server it talks to.
    std::unique_ptr<SoundRecorder> m_recorder;
};

// The recorders are the test's own.
class DurableRecording : public RigTest {};

} // namespace dd::test
