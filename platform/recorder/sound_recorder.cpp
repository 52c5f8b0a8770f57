#include "platform/recorder/sound_recorder.h"
#include "platform/common/log.h"

#include "platform/common/utf8_path.h"
#include "platform/recorder/spool_recovery.h"
#include "platform/recorder/suspend_clock.h"

#include <system_error>
#include <utility>

namespace dd {
namespace {

// Seconds of audio the hand-over queue holds, so a disk that stalls for that long loses nothing.
// Memory costs only what a stall queues, and only while it lasts (see SpoolWriter).
constexpr std::size_t kQueueSeconds = 11;

bool isSupported(int channels, int sampleRate, int bitsPerSample) {
    const bool channelsOk = channels == 1 || channels == 2;
    const bool rateOk =
        sampleRate == 8000 || sampleRate == 11025 || sampleRate == 22050 || sampleRate == 44100;
    const bool bitsOk = bitsPerSample == 8 || bitsPerSample == 16;
    return channelsOk && rateOk && bitsOk;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(utf8Path(path), error);
}

} // namespace

SoundRecorder::SoundRecorder(std::string spoolPath, std::unique_ptr<CaptureBackend> backend,
                             RecorderLimits limits)
    : m_spoolPath(std::move(spoolPath)), m_backend(std::move(backend)), m_limits(limits) {
    // The backend is closed before m_status goes (see the destructor).
    m_backend->setStallHandler([this](bool stalled) { m_status.setDeviceSilent(stalled); });
}

SoundRecorder::~SoundRecorder() {
    m_backend->close();
    finishWriter();
    releaseSpool();
}

void SoundRecorder::releaseSpool() {
    if (m_unsaved && m_spool.isOpen() && !m_spool.moved() && m_spool.dataSize() > 0) {
        logLine(std::string("recorder: the unsaved recording stays in ") + m_spool.location());
        m_spool.keep();
    } else {
        m_spool.discard();
    }
    m_unsaved = false;
}

bool SoundRecorder::setFormat(int channels, int sampleRate, int bitsPerSample) {
    if (!isSupported(channels, sampleRate, bitsPerSample)) {
        return false;
    }
    m_format = AudioFormat{channels, sampleRate, bitsPerSample};
    return true;
}

bool SoundRecorder::start() {
    // The old recording is discarded, so nothing in flight needs to reach it; one whose save
    // failed stays, and the recovery below hands it over.
    m_backend->close();
    finishWriter();
    releaseSpool();
    m_droppedBytes = 0;
    m_status.reset();
    // A spool a dead recorder left and nobody recovered would be emptied by the create below:
    // it is finished first and handed over like a part, for the application to name.
    for (RecordingFile& left : recoverAbandonedSpools(m_spoolPath).recordings) {
        logLine(std::string("recorder: an earlier recording was left in ") + left.path);
        m_status.addFinishedPart(std::move(left), nullptr);
    }
    if (!m_spool.create(m_spoolPath, m_format, m_limits.partDataBytes)) {
        logLine(std::string("recorder: cannot create the spool file ") + m_spoolPath + ": " +
                logText(m_spool.lastError()));
        m_status.setError(m_spool.lastError());
        return false;
    }
    m_writer = std::make_unique<SpoolWriter>(
        m_spool, m_status, m_format.bytesPerSecond() * kQueueSeconds, m_limits.spaceMarginBytes);
    SpoolWriter* writer = m_writer.get();
    m_lossWatch = std::make_unique<LossWatch>(m_format.bytesPerSecond());
    LossWatch* watch = m_lossWatch.get();
    RecordingStatus* status = &m_status;
    if (!m_backend->open(
            m_format, [writer, watch, status](const std::uint8_t* data, std::size_t size) {
                // A block the queue had no room for is as lost as one the server dropped:
                // the watch sees only what was kept. The empty block that ends a delivery
                // brings no audio, so the clock is read once per block, not twice.
                const bool kept = writer->push(data, size);
                if (kept && size > 0 && watch->delivered(size, suspendClockNanoseconds())) {
                    status->audioWentMissing();
                }
            })) {
        finishWriter(); // what stays is an empty recording
        m_status.setError(backendFailure(FailureKind::DeviceUnavailable));
        return false;
    }
    return true;
}

bool SoundRecorder::pause() {
    if (!capturing() || m_backend->pause()) {
        return true;
    }
    m_status.setError(backendFailure(FailureKind::DeviceNoAnswer));
    return false;
}

bool SoundRecorder::resume() {
    if (!capturing()) {
        return true;
    }
    // The time spent paused is no loss: the watch begins afresh with the audio after it.
    m_lossWatch->restart();
    if (m_backend->resume()) {
        return true;
    }
    m_status.setError(backendFailure(FailureKind::DeviceNoAnswer));
    return false;
}

bool SoundRecorder::stop() {
    if (!capturing()) {
        return true;
    }
    const bool drained = m_backend->stop();
    finishWriter();
    if (!drained) {
        m_status.setError(backendFailure(FailureKind::DeviceNoAnswer));
    }
    return drained;
}

bool SoundRecorder::refuseExisting(const std::string& path, IfExists ifExists) {
    if (ifExists == IfExists::Refuse && fileExists(path)) {
        m_status.setError(systemFailure(std::make_error_code(std::errc::file_exists).message()));
        return true;
    }
    return false;
}

bool SoundRecorder::save(const std::string& path, IfExists ifExists) {
    if (refuseExisting(path, ifExists)) {
        return false;
    }
    stop();
    return copyTo(path);
}

bool SoundRecorder::saveByMove(const std::string& path, IfExists ifExists) {
    if (refuseExisting(path, ifExists)) {
        return false;
    }
    stop();
    if (m_spool.isOpen() && !m_spool.moved()) {
        if (m_spool.moveTo(path)) {
            m_unsaved = false;
            return true;
        }
        // Another file system, for one: a copy still saves it.
        logLine(std::string("recorder: cannot rename the recording to ") + path + " (" +
                logText(m_spool.lastError()) + "); copying it");
    }
    // Until some save of it succeeds, the spool is the only copy: it must outlive the recorder.
    m_unsaved = !copyTo(path);
    return !m_unsaved;
}

bool SoundRecorder::copyTo(const std::string& path) {
    const Failure why = m_spool.isOpen() ? (m_spool.copyTo(path) ? Failure{} : m_spool.lastError())
                                         : writeEmptyWav(path, m_format);
    if (why.failed()) {
        logLine(std::string("recorder: could not write the recording to ") + path + ": " +
                logText(why));
        m_status.setError(why);
    }
    return !why.failed();
}

std::vector<RecordingFile> SoundRecorder::takeFinishedParts() {
    return m_status.takeFinishedParts();
}

SpoolRecovery SoundRecorder::recoverAbandoned() {
    SpoolRecovery recovery = recoverAbandonedSpools(m_spoolPath);
    for (const Unrecovered& left : recovery.errors) {
        logLine(std::string("recorder: cannot recover ") + left.path + ": " + logText(left.why));
    }
    return recovery;
}

void SoundRecorder::setNotifier(std::function<void()> notify) {
    m_status.setNotifier(std::move(notify));
}

std::uint64_t SoundRecorder::droppedBytes() const {
    return m_droppedBytes + (m_writer ? m_writer->droppedBytes() : 0);
}

Failure SoundRecorder::backendFailure(FailureKind otherwise) const {
    const Failure why = m_backend->lastError();
    return why.failed() ? why : Failure{otherwise};
}

void SoundRecorder::finishWriter() {
    if (m_writer) {
        m_writer->finish();
        m_droppedBytes += m_writer->droppedBytes();
        m_writer.reset();
    }
}

std::unique_ptr<Recorder> makeSoundRecorder(std::string spoolPath) {
    return std::make_unique<SoundRecorder>(std::move(spoolPath), makeCaptureBackend());
}

} // namespace dd
