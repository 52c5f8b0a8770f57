#include "recorder_app.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "date_time_text.h"
#include "main_window.h"
#include "platform/services/text.h"
#include "texts.h"

namespace dd {

namespace {

// Item index of each hidden list → the format value it stands for.
constexpr std::array kChannelsByItem{1, 2};
constexpr std::array kRatesByItem{8000, 11025, 22050, 44100};
constexpr std::array kSizesByItem{8, 16};

// A selection that maps to no value leaves the variable as it was.
template <std::size_t N>
void updateFromSelection(int& variable, int item, const std::array<int, N>& values) {
    if (item >= 0 && static_cast<std::size_t>(item) < N) {
        variable = values[static_cast<std::size_t>(item)];
    }
}

bool equals(const std::string& caption, std::string_view literal) {
    return compareText(caption, literal) == 0;
}

std::string megabytes(std::uint64_t bytes) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / 1e6);
    return concatText({number, texts::kMegabytes});
}

// The program's words for a failure, then the system's own where it gave any.
std::string withSystemReason(std::string_view words, const Failure& failure) {
    return failure.reason.empty() ? std::string(words)
                                  : concatText({words, texts::kSystemSays, failure.reason});
}

// A failure the recorder or the player reports, in the user's words.
std::string wording(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::None:
    case FailureKind::System:
        return failure.reason;
    case FailureKind::HeldByAnotherRecorder:
        return std::string(texts::kHeldByAnotherRecorder);
    case FailureKind::RecordingCutShort:
        return std::string(texts::kRecordingCutShort);
    case FailureKind::NothingToRename:
        return std::string(texts::kNothingToRename);
    case FailureKind::FileKeptReplaced:
        return std::string(texts::kFileKeptReplaced);
    case FailureKind::NotARecording:
        return std::string(texts::kNotARecording);
    case FailureKind::DeviceUnavailable:
        return std::string(texts::kDeviceUnavailable);
    case FailureKind::DeviceNoAnswer:
        return std::string(texts::kDeviceNoAnswer);
    case FailureKind::DiskLow:
        return concatText({texts::kDiskRoomLeft, megabytes(failure.freeBytes),
                           texts::kDiskRoomNeeded, megabytes(failure.neededBytes)});
    case FailureKind::OutputUnavailable:
        return withSystemReason(texts::kOutputUnavailable, failure);
    case FailureKind::OutputNoAnswer:
        return withSystemReason(texts::kOutputNoAnswer, failure);
    case FailureKind::OutputBroke:
        return withSystemReason(texts::kOutputBroke, failure);
    case FailureKind::FileUnreadable:
        return std::string(texts::kFileUnreadable);
    case FailureKind::NoPlayableSound:
        return std::string(texts::kNoPlayableSound);
    }
    return failure.reason;
}

// One line per file a recovery left alone.
std::string wording(const std::vector<Unrecovered>& files) {
    std::string lines;
    for (const Unrecovered& file : files) {
        const std::string aside =
            !file.movedTo.empty()    ? concatText({texts::kMovedAsideTo, file.movedTo})
            : file.notMoved.failed() ? concatText({texts::kNotMovedAside, wording(file.notMoved)})
                                     : std::string();
        lines = concatText({lines, lines.empty() ? "" : "\n", file.path, texts::kFileReason,
                            wording(file.why), aside});
    }
    return lines;
}

} // namespace

RecorderApp::RecorderApp(Window& window, Recorder& recorder, Services& services)
    : m_window(window), m_recorder(recorder), m_services(services) {}

void RecorderApp::created() {
    // One copy records in a folder: a second would find the first's spool held, and its close
    // would delete the first's working file. It says so and ends, touching nothing.
    if (!m_services.claimRunDirectory()) {
        tell(concatText({texts::kAlreadyRunning, m_services.runDirectory()}));
        m_services.endProgram(0);
        return;
    }
    // What a run that crashed, was killed or lost its power left behind is kept, named by the
    // time its last audio reached the disk.
    const SpoolRecovery recovery = m_recorder.recoverAbandoned();
    keepWithStamp(recovery.recordings);
    if (!recovery.errors.empty()) {
        tell(concatText({texts::kRecoveryFailed, wording(recovery.errors)}));
    }
    // In the start state this only selects the default format; its title is replaced at once.
    stopRoutine();
    m_window.setTitle(std::string(texts::kTitleStartUp));
}

void RecorderApp::willBeDestroyed() {
    // A recording under way is kept: saved exactly as a click on 停止 would.
    if (equals(m_window.caption(Control::优化配置按钮), texts::kStop)) {
        stopRoutine();
    }
    m_services.waitWithEvents(100);
    m_services.deleteFile(std::string(texts::kWorkingFile));
}

void RecorderApp::clicked(Control button) {
    switch (button) {
    case Control::录音按钮:
        recordHandler();
        break;
    case Control::优化配置按钮:
        stopRoutine();
        break;
    case Control::回放按钮:
        playbackHandler();
        break;
    default:
        break;
    }
}

void RecorderApp::recordHandler() {
    m_services.stopPlaying();
    if (equals(m_window.caption(Control::录音按钮), texts::kRecord)) {
        startSequence();
        return;
    }
    // A pause or continue the device did not carry out leaves the window as it is: it shows
    // what the recorder does.
    if (equals(m_window.caption(Control::录音按钮), texts::kContinue)) {
        if (!m_recorder.resume()) {
            tell(concatText(
                {texts::kResumeFailed, texts::kReason, wording(m_recorder.lastError())}));
            return;
        }
        holdAwake();
        m_window.setTitle(std::string(texts::kTitleRecording));
        m_window.setCaption(Control::录音按钮, std::string(texts::kPause));
        return;
    }
    if (equals(m_window.caption(Control::录音按钮), texts::kPause)) {
        if (!m_recorder.pause()) {
            tell(
                concatText({texts::kPauseFailed, texts::kReason, wording(m_recorder.lastError())}));
            return;
        }
        letSleep();
        m_window.setTitle(std::string(texts::kTitlePaused));
        m_window.setCaption(Control::录音按钮, std::string(texts::kContinue));
    }
}

void RecorderApp::startSequence() {
    m_window.setTitle(std::string(texts::kTitleRecording));
    m_window.setFileName(std::string(texts::kWorkingFile));
    updateFromSelection(m_channels, m_window.selectedItem(Control::线路数组合框), kChannelsByItem);
    updateFromSelection(m_sampleRate, m_window.selectedItem(Control::采样率组合框), kRatesByItem);
    updateFromSelection(m_sampleSize, m_window.selectedItem(Control::采样大小组合框), kSizesByItem);
    m_recorder.setFormat(m_channels, m_sampleRate, m_sampleSize);
    if (!m_recorder.start()) {
        // Why, and for a file that could not be made, where: running again does not help a
        // folder that cannot be written, and the user must know which one it is.
        const Failure why = m_recorder.lastError();
        const bool device =
            why.kind == FailureKind::DeviceUnavailable || why.kind == FailureKind::DeviceNoAnswer;
        tell(concatText({texts::kStartFailed, texts::kReason, wording(why),
                         device ? "" : texts::kRecordingFolder,
                         device ? "" : m_services.runDirectory()}));
        m_services.endProgram(0);
        return;
    }
    m_toldMissingMs = 0;
    holdAwake();
    m_window.setDisabled(Control::回放按钮, true);
    m_window.setCaption(Control::录音按钮, std::string(texts::kPause));
    m_window.setCaption(Control::优化配置按钮, std::string(texts::kStop));
    m_lastRecordingPath = m_window.fileName();
}

bool RecorderApp::recording() const {
    return equals(m_window.caption(Control::优化配置按钮), texts::kStop);
}

bool RecorderApp::stopRoutine() {
    // A message box shown below runs posted news; it must not start another stop.
    const bool wasStopping = std::exchange(m_stopping, true);
    m_services.stopPlaying();
    std::string keptAt = inRunDirectory(std::string(texts::kSpoolFile));
    bool archived = true;
    // Capture has ended even when the device did not hand over its last audio: the recording
    // is saved with what arrived, and the user hears that its end may be missing.
    bool stopFailed = false;
    std::string stopFailure; // read at once: a save below may fail and say why instead
    if (recording()) {
        stopFailed = !m_recorder.stop();
        stopFailure = stopFailed ? wording(m_recorder.lastError()) : std::string();
        // Capture has ended, failed or not: nothing below (saves, notices that wait for the
        // user) needs the computer awake.
        letSleep();
        keepWithStamp(m_recorder.takeFinishedParts());
        if (std::string stamped = archiveRoutine(); !stamped.empty()) {
            keptAt = std::move(stamped);
        } else {
            archived = false;
        }
        m_window.setTitle(std::string(texts::kTitleStopped));
    }
    if (equals(m_window.caption(Control::优化配置按钮), texts::kStopPlayback)) {
        m_window.setTitle(std::string(texts::kTitlePlaybackStopped));
    }
    if (!equals(m_window.caption(Control::优化配置按钮), texts::kStopPlayback)) {
        saveOrTell(m_window.fileName(), SaveBy::Copy, keptAt);
        m_window.setFileName("");
        m_window.setCaption(Control::录音按钮, std::string(texts::kRecord));
        m_window.setCaption(Control::优化配置按钮, std::string(texts::kStopPlayback));
        m_window.setDisabled(Control::回放按钮, false);
    } else {
        m_window.setSelectedItem(Control::线路数组合框, 1);
        m_window.setSelectedItem(Control::采样率组合框, 3);
        m_window.setSelectedItem(Control::采样大小组合框, 1);
    }
    if (stopFailed) {
        tell(concatText({texts::kStopIncomplete, texts::kReason, stopFailure}));
    }
    tellMissingAudio();
    m_stopping = wasStopping;
    return archived;
}

std::string RecorderApp::archiveRoutine() {
    const std::string path = stampedPath(m_services.now());
    // The recorder's file becomes the time-stamped copy by a rename: a stop then needs room
    // on the disk for one more copy of the recording (the working file), not two.
    return saveOrTell(path, SaveBy::Rename, inRunDirectory(std::string(texts::kSpoolFile)))
               ? path
               : std::string();
}

std::string RecorderApp::stampedPath(const DateTime& when) {
    const std::string stem =
        concatText({m_services.runDirectory(), m_services.pathSeparator(), dateTimeText(when)});
    std::string path = concatText({stem, texts::kWavExtension});
    for (int n = 2; m_services.fileExists(path); ++n) {
        path = concatText({stem, " (", std::to_string(n), ")", texts::kWavExtension});
    }
    return path;
}

void RecorderApp::keepWithStamp(const std::vector<RecordingFile>& files) {
    for (const RecordingFile& file : files) {
        const std::string path = stampedPath(m_services.localTime(file.lastWritten));
        if (!m_services.renameFile(file.path, path)) {
            tell(concatText({texts::kSaveFailed, path, texts::kKeptIn, inRunDirectory(file.path)}));
        }
    }
}

void RecorderApp::actOnRecorderNews() {
    // A stop under way names the parts and ends the recording itself.
    if (m_stopping) {
        return;
    }
    keepWithStamp(m_recorder.takeFinishedParts());
    if (!m_recorder.deviceSilent()) {
        m_toldSilent = false;
    } else if (recording() && !m_toldSilent) {
        m_toldSilent = true;
        tell(std::string(texts::kDeviceSilent));
    }
    tellMissingAudio();
    if (m_recorder.mustStop() && recording()) {
        const std::string why = wording(m_recorder.lastError());
        // A save that failed has told the user so, and where the recording is; saying it was
        // saved as well would be false.
        if (stopRoutine()) {
            tell(concatText({texts::kDiskLow, texts::kReason, why}));
        }
    }
}

void RecorderApp::tellMissingAudio() {
    // Each loss once, with about how much of the take it cost.
    const std::int64_t missing = m_recorder.missingMilliseconds();
    if (missing <= m_toldMissingMs) {
        return;
    }
    const std::int64_t seconds =
        std::max<std::int64_t>(1, (missing - m_toldMissingMs + 500) / 1000);
    m_toldMissingMs = missing;
    tell(concatText(
        {texts::kAudioMissingBefore, std::to_string(seconds), texts::kAudioMissingAfter}));
}

bool RecorderApp::saveOrTell(const std::string& path, SaveBy how, const std::string& keptAt) {
    if (how == SaveBy::Rename ? m_recorder.saveByMove(path, IfExists::Replace)
                              : m_recorder.save(path, IfExists::Replace)) {
        return true;
    }
    // The recorder knows where its file really is: its folder may have moved since the start.
    const std::string located = m_recorder.recordingLocation();
    tell(concatText({texts::kSaveFailed, path, texts::kReason, wording(m_recorder.lastError()),
                     texts::kKeptIn, located.empty() ? keptAt : located}));
    return false;
}

std::string RecorderApp::inRunDirectory(const std::string& name) {
    const std::string separator = m_services.pathSeparator();
    if (name.find(separator) != std::string::npos || name.find('/') != std::string::npos) {
        return name;
    }
    return concatText({m_services.runDirectory(), separator, name});
}

void RecorderApp::tell(const std::string& message) {
    // The box must not hide behind the window, which would otherwise stay above it.
    m_window.setAlwaysOnTop(false);
    m_services.messageBox(message, std::string(texts::kNoticeTitle));
    m_window.setAlwaysOnTop(true);
}

void RecorderApp::holdAwake() {
    if (!m_keepingAwake) {
        m_keepingAwake = true;
        m_services.keepAwake(std::string(texts::kKeepAwakeReason));
    }
}

void RecorderApp::letSleep() {
    if (m_keepingAwake) {
        m_keepingAwake = false;
        m_services.allowSleep();
    }
}

void RecorderApp::playbackHandler() {
    m_services.stopPlaying();
    if (!m_services.fileExists(m_lastRecordingPath)) {
        return;
    }
    // Played from the file as it is read: reading a long take whole first would freeze the
    // window for as long as the read takes, and hours of sound do not fit in memory at all.
    if (const Failure why = m_services.playFile(m_lastRecordingPath); why.failed()) {
        tell(concatText({texts::kPlaybackFailed, inRunDirectory(m_lastRecordingPath),
                         texts::kReason, wording(why)}));
        return;
    }
    m_window.setTitle(std::string(texts::kTitlePlaying));
}

void RecorderApp::playbackFailed(const Failure& why) {
    if (equals(m_window.title(), texts::kTitlePlaying)) {
        m_window.setTitle(std::string(texts::kTitlePlaybackStopped));
    }
    tell(concatText({texts::kPlaybackFailed, inRunDirectory(m_lastRecordingPath), texts::kReason,
                     wording(why)}));
}

void RecorderApp::exitRoutine() {
    // The program ends: a take that no stop ended (the process ends with it) keeps nothing awake.
    letSleep();
    m_lastRecordingPath.clear();
    m_lastRecordingPath.shrink_to_fit();
}

int startRoutine(Services& services, WindowHost& host, RecorderApp& app) {
    services.initialise(std::string(texts::kMusicSubfolder));
    services.registerExitRoutine([&app] { app.exitRoutine(); });
    if (!host.load(mainWindowDefinition(), app)) {
        return -1;
    }
    host.runMessageLoop();
    return 0;
}

} // namespace dd
