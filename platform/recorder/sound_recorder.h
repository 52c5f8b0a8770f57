// The sound-recording component: a recording spooled to disk, captured through a platform
// backend. Every call comes from the UI thread; audio arrives on the backend's audio thread.
#pragma once

#include "platform/common/audio_format.h"
#include "platform/recorder/capture.h"
#include "platform/recorder/loss_watch.h"
#include "platform/recorder/recorder.h"
#include "platform/recorder/recording_status.h"
#include "platform/recorder/spool.h"
#include "platform/recorder/spool_writer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dd {

struct RecorderLimits {
    // Sample bytes one file may hold before the recording goes on in a new part, cut to whole
    // frames. 0: the most a WAV header can describe (data size + 36 within 32 bits).
    std::uint32_t partDataBytes = 0;
    // Free space the disk must keep beyond what a stop needs (one copy of the recording, the
    // audio that comes while the application reacts, the file system's own needs); below it
    // mustStop() rises.
    std::uint64_t spaceMarginBytes = 0;
};

class SoundRecorder final : public Recorder {
  public:
    // spoolPath names the file that holds the recording while it lives.
    SoundRecorder(std::string spoolPath, std::unique_ptr<CaptureBackend> backend,
                  RecorderLimits limits = {});
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;
    // Ends capture and discards the recording, spool file included, unless a save by move of it
    // failed: then the spool stays on disk, like finished parts not taken, where the next
    // start-up's recovery finds them.
    ~SoundRecorder() override;

    bool setFormat(int channels, int sampleRate, int bitsPerSample) override;
    // Also false when another live recorder holds the spool. What a dead recorder left in the
    // spool, and the last recording when its save by move failed, is finished first and handed
    // over by takeFinishedParts().
    bool start() override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    // Returns true only when the whole recording reached path.
    bool save(const std::string& path, IfExists ifExists) override;
    bool saveByMove(const std::string& path, IfExists ifExists) override;
    Failure lastError() const override { return m_status.lastError(); }
    std::string recordingLocation() const override {
        return m_spool.isOpen() ? m_spool.location() : std::string();
    }
    std::vector<RecordingFile> takeFinishedParts() override;
    bool mustStop() const override { return m_status.mustStop(); }
    bool deviceSilent() const override { return m_status.deviceSilent(); }
    std::int64_t missingMilliseconds() const override {
        return m_lossWatch ? m_lossWatch->lostMilliseconds() : 0;
    }
    SpoolRecovery recoverAbandoned() override;
    void setNotifier(std::function<void()> notify) override;

    // Bytes the current recording lost because the disk could not keep up or refused them
    // (also reported on stderr); zero in a healthy run.
    std::uint64_t droppedBytes() const;

  private:
    bool capturing() const { return m_writer != nullptr; }
    // Stops the writer after it has spooled everything the backend delivered.
    void finishWriter();
    // Why the backend's last call failed; a failure of kind `otherwise` if it did not say.
    Failure backendFailure(FailureKind otherwise) const;
    bool copyTo(const std::string& path);
    bool refuseExisting(const std::string& path, IfExists ifExists);
    // Lets go of the spool: kept on disk when the recording in it was never saved by a move
    // that succeeded but was tried, deleted otherwise.
    void releaseSpool();

    std::string m_spoolPath;
    std::unique_ptr<CaptureBackend> m_backend;
    RecorderLimits m_limits;
    AudioFormat m_format; // applies from the next start
    RecordingStatus m_status;
    Spool m_spool;
    std::unique_ptr<SpoolWriter> m_writer; // present while capturing
    // Audio lost mid-take; made at each start, kept after the stop for the owner to read.
    std::unique_ptr<LossWatch> m_lossWatch;
    std::uint64_t m_droppedBytes = 0; // of the finished writers of this recording
    bool m_unsaved = false; // a save by move of this recording failed, and none succeeded since
};

// The component with this platform's capture backend.
std::unique_ptr<Recorder> makeSoundRecorder(std::string spoolPath);

} // namespace dd
