// The application's handlers against fakes: captions, titles, the recorder calls they make, and
// the order of the start-failure and close paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/date_time_text.h"
#include "app/recorder_app.h"
#include "app/texts.h"
#include "tests/unit/app_fakes.h"

namespace dd::test {
namespace {

// A title set, as the fake window journals it. Titles come from texts.h, which the build gives
// the project's version.
std::string titleEntry(std::string_view title) {
    return "title " + std::string(title);
}

class AppTest : public ::testing::Test {
  protected:
    Journal journal;
    FakeWindow window{journal};
    FakeRecorder recorder{journal};
    FakeServices services{journal};
    RecorderApp app{window, recorder, services};

    // Entries of the journal from index `from` on.
    Journal since(std::size_t from) const { return Journal(journal.begin() + from, journal.end()); }

    void setState(const std::string& recordCaption, const std::string& stopCaption) {
        window.m_captions[Control::录音按钮] = recordCaption;
        window.m_captions[Control::优化配置按钮] = stopCaption;
    }
};

TEST_F(AppTest, CreatedSelectsTheDefaultFormatAndSetsTheStartUpTitle) {
    app.created();
    EXPECT_EQ(journal,
              (Journal{"claim", "recover", "stop playing", titleEntry(texts::kTitlePlaybackStopped),
                       titleEntry(texts::kTitleStartUp)}));
    EXPECT_EQ(window.m_selected.at(Control::线路数组合框), 1);
    EXPECT_EQ(window.m_selected.at(Control::采样率组合框), 3);
    EXPECT_EQ(window.m_selected.at(Control::采样大小组合框), 1);
    EXPECT_TRUE(window.m_disabled.at(Control::回放按钮));

    journal.clear();
    app.clicked(Control::录音按钮);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "format 2 44100 16"), journal.end());
}

struct Transition {
    const char* name;
    const char* recordCaption; // state before the click
    const char* stopCaption;
    Control button;
    // expected afterwards
    const char* nextRecordCaption;
    const char* nextStopCaption;
    std::string_view title;
    bool playbackDisabled;
    Journal recorderCalls; // the journal without titles and the playback services
    bool keptAwake;        // the computer is kept from sleeping
};

const std::string kKeepAwake = "keep awake " + std::string(texts::kKeepAwakeReason);

// Named in test listings (and so in CTest's test names) by the case, not by its bytes.
void PrintTo(const Transition& t, std::ostream* out) {
    *out << t.name;
}

class TransitionTest : public AppTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(TransitionTest, FollowsTheTable) {
    const Transition& t = GetParam();
    app.created();
    // Recording and paused are reached by clicks, as a user would; a caption no click gives is
    // set.
    const std::string before = std::string(t.recordCaption) + "/" + t.stopCaption;
    if (before == "暂停/停止" || before == "继续/停止") {
        app.clicked(Control::录音按钮);
        if (before == "继续/停止") {
            app.clicked(Control::录音按钮);
        }
    } else {
        setState(t.recordCaption, t.stopCaption);
        window.m_disabled[Control::回放按钮] = std::string(t.stopCaption) == "停止";
    }
    ASSERT_EQ(window.caption(Control::录音按钮), t.recordCaption);
    ASSERT_EQ(window.caption(Control::优化配置按钮), t.stopCaption);
    window.m_title = "unchanged";
    const std::size_t mark = journal.size();

    app.clicked(t.button);

    EXPECT_EQ(window.caption(Control::录音按钮), t.nextRecordCaption);
    EXPECT_EQ(window.caption(Control::优化配置按钮), t.nextStopCaption);
    EXPECT_EQ(window.title(), t.title);
    EXPECT_EQ(window.disabled(Control::回放按钮), t.playbackDisabled);
    Journal calls;
    for (const std::string& entry : since(mark)) {
        if (entry.rfind("title ", 0) != 0) {
            calls.push_back(entry);
        }
    }
    EXPECT_EQ(calls, t.recorderCalls);
    EXPECT_EQ(services.m_keptAwake, t.keptAwake);
    EXPECT_EQ(services.m_awakeMistakes, 0);
}

const std::string kStamped = "/home/u/录音机/2013年9月8日14时5分3秒.wav";

INSTANTIATE_TEST_SUITE_P(
    Table, TransitionTest,
    ::testing::Values(Transition{"IdleRecordStarts",
                                 "录音",
                                 "停止回放",
                                 Control::录音按钮,
                                 "暂停",
                                 "停止",
                                 texts::kTitleRecording,
                                 true,
                                 {"stop playing", "format 2 44100 16", "start", kKeepAwake},
                                 true},
                      Transition{"RecordingRecordPauses",
                                 "暂停",
                                 "停止",
                                 Control::录音按钮,
                                 "继续",
                                 "停止",
                                 texts::kTitlePaused,
                                 true,
                                 {"stop playing", "pause", "allow sleep"},
                                 false},
                      Transition{"PausedRecordContinues",
                                 "继续",
                                 "停止",
                                 Control::录音按钮,
                                 "暂停",
                                 "停止",
                                 texts::kTitleRecording,
                                 true,
                                 {"stop playing", "continue", kKeepAwake},
                                 true},
                      Transition{"RecordingStopSaves",
                                 "暂停",
                                 "停止",
                                 Control::优化配置按钮,
                                 "录音",
                                 "停止回放",
                                 texts::kTitleStopped,
                                 false,
                                 {"stop playing", "stop", "allow sleep", "take parts",
                                  "exists " + kStamped, "move to " + kStamped + " overwrite",
                                  "save 录音.wav overwrite"},
                                 false},
                      Transition{"PausedStopSaves",
                                 "继续",
                                 "停止",
                                 Control::优化配置按钮,
                                 "录音",
                                 "停止回放",
                                 texts::kTitleStopped,
                                 false,
                                 {"stop playing", "stop", "take parts", "exists " + kStamped,
                                  "move to " + kStamped + " overwrite", "save 录音.wav overwrite"},
                                 false},
                      Transition{"IdleStopStopsPlayback",
                                 "录音",
                                 "停止回放",
                                 Control::优化配置按钮,
                                 "录音",
                                 "停止回放",
                                 texts::kTitlePlaybackStopped,
                                 false,
                                 {"stop playing"},
                                 false},
                      Transition{"UnknownCaptionDoesNothing",
                                 "其他",
                                 "停止",
                                 Control::录音按钮,
                                 "其他",
                                 "停止",
                                 "unchanged",
                                 true,
                                 {"stop playing"},
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// The hold on sleep over whole sequences: every change between recording and anything else takes
// or lets go of it once, a failed pause or continue leaves it as it was, and nothing is held
// after a stop (the user's, one that fails, a full disk's), a close, the program's end or a
// start that failed.
enum class Step {
    Record,       // a click on 录音 / 暂停 / 继续
    Stop,         // a click on 停止
    DiskFull,     // the recorder's news of a disk about to fill
    Close,        // the window closes
    End,          // the program ends (endProgram, which runs the exit routine)
    StartFails,   // from here on the recorder does not start,
    ControlFails, // does not pause or continue,
    StopFails,    // or stops without the device's last audio
};

struct HoldCase {
    const char* name;
    std::vector<Step> steps;
    Journal holds; // the keep awake and allow sleep calls, in order
    bool keptAwake;
};

void PrintTo(const HoldCase& c, std::ostream* out) {
    *out << c.name;
}

class SleepHoldTest : public AppTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(SleepHoldTest, IsTakenAndLetGoOncePerChange) {
    const HoldCase& c = GetParam();
    services.registerExitRoutine([this] { app.exitRoutine(); });
    app.created();
    for (const Step step : c.steps) {
        switch (step) {
        case Step::Record:
            app.clicked(Control::录音按钮);
            break;
        case Step::Stop:
            app.clicked(Control::优化配置按钮);
            break;
        case Step::DiskFull:
            recorder.m_mustStop = true;
            app.actOnRecorderNews();
            recorder.m_mustStop = false;
            break;
        case Step::Close:
            app.willBeDestroyed();
            break;
        case Step::End:
            services.endProgram(0);
            break;
        case Step::StartFails:
            recorder.m_startSucceeds = false;
            break;
        case Step::ControlFails:
            recorder.m_controlFails = true;
            break;
        case Step::StopFails:
            recorder.m_stopFails = true;
            break;
        }
    }
    Journal holds;
    std::copy_if(journal.begin(), journal.end(), std::back_inserter(holds),
                 [](const std::string& e) { return e == kKeepAwake || e == "allow sleep"; });
    EXPECT_EQ(holds, c.holds);
    EXPECT_EQ(services.m_keptAwake, c.keptAwake);
    EXPECT_EQ(services.m_awakeMistakes, 0) << "a hold taken twice, or let go of untaken";
}

const std::string kAllow = "allow sleep";
using S = Step;

INSTANTIATE_TEST_SUITE_P(
    Table, SleepHoldTest,
    ::testing::Values(
        HoldCase{"RecordKeepsAwake", {S::Record}, {kKeepAwake}, true},
        HoldCase{"PauseLetsSleep", {S::Record, S::Record}, {kKeepAwake, kAllow}, false},
        HoldCase{"ContinueKeepsAwakeAgain",
                 {S::Record, S::Record, S::Record},
                 {kKeepAwake, kAllow, kKeepAwake},
                 true},
        HoldCase{"StopWhileRecording", {S::Record, S::Stop}, {kKeepAwake, kAllow}, false},
        HoldCase{"StopWhilePaused", {S::Record, S::Record, S::Stop}, {kKeepAwake, kAllow}, false},
        HoldCase{"TwoTakes",
                 {S::Record, S::Stop, S::Record, S::Stop},
                 {kKeepAwake, kAllow, kKeepAwake, kAllow},
                 false},
        HoldCase{"FailedStartHoldsNothing", {S::StartFails, S::Record}, {}, false},
        HoldCase{
            "FailedPauseStaysAwake", {S::Record, S::ControlFails, S::Record}, {kKeepAwake}, true},
        HoldCase{"FailedContinueStaysLetGo",
                 {S::Record, S::Record, S::ControlFails, S::Record},
                 {kKeepAwake, kAllow},
                 false},
        HoldCase{
            "FailedStopLetsSleep", {S::Record, S::StopFails, S::Stop}, {kKeepAwake, kAllow}, false},
        HoldCase{"DiskFullWhileRecording", {S::Record, S::DiskFull}, {kKeepAwake, kAllow}, false},
        HoldCase{"DiskFullWhilePaused",
                 {S::Record, S::Record, S::DiskFull},
                 {kKeepAwake, kAllow},
                 false},
        HoldCase{"CloseWhileRecording", {S::Record, S::Close, S::End}, {kKeepAwake, kAllow}, false},
        HoldCase{"CloseWhilePaused",
                 {S::Record, S::Record, S::Close, S::End},
                 {kKeepAwake, kAllow},
                 false},
        HoldCase{"EndWhileRecording", {S::Record, S::End}, {kKeepAwake, kAllow}, false},
        HoldCase{"IdleHoldsNothing", {S::Stop, S::DiskFull, S::Close, S::End}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, StopSavesTheStampedCopyThenTheWorkingFileAndEmptiesTheName) {
    app.created();
    app.clicked(Control::录音按钮);
    EXPECT_EQ(window.fileName(), "录音.wav");
    const std::size_t mark = journal.size();
    app.clicked(Control::优化配置按钮);
    // The stamped copy is the recorder's own file, moved; only the working file is a copy.
    EXPECT_EQ(since(mark), (Journal{"stop playing", "stop", "allow sleep", "take parts",
                                    "exists " + kStamped, "move to " + kStamped + " overwrite",
                                    titleEntry(texts::kTitleStopped), "save 录音.wav overwrite"}));
    EXPECT_EQ(window.fileName(), "");
}

// A stop whose device kept its last audio back has still ended capture: the recording is saved
// with what arrived, the window shows it stopped, and the user hears that its end may be short.
// Recording or paused, it is the same.
TEST_F(AppTest, AStopThatFailsIsToldAndTheWindowShowsTheRecordingStopped) {
    app.created();
    for (const char* before : {"暂停", "继续"}) {
        setState("录音", "停止回放");
        app.clicked(Control::录音按钮);
        if (std::string(before) == "继续") {
            app.clicked(Control::录音按钮);
        }
        ASSERT_EQ(window.caption(Control::录音按钮), before);
        recorder.m_stopFails = true;
        recorder.m_error = Failure{FailureKind::DeviceNoAnswer};
        const std::size_t mark = journal.size();
        app.clicked(Control::优化配置按钮);
        Journal expected{"stop playing",
                         "stop",
                         "take parts",
                         "exists " + kStamped,
                         "move to " + kStamped + " overwrite",
                         titleEntry(texts::kTitleStopped),
                         "save 录音.wav overwrite",
                         "not on top",
                         "box 录音已停止，但结尾的声音可能没有录全。\n原因：录音设备没有回应 提示:",
                         "on top"};
        if (std::string(before) == "暂停") { // recording, so kept awake until the stop
            expected.insert(expected.begin() + 2, "allow sleep");
        }
        EXPECT_EQ(since(mark), expected) << before;
        EXPECT_EQ(window.title(), texts::kTitleStopped);
        EXPECT_EQ(window.caption(Control::录音按钮), "录音");
        EXPECT_EQ(window.caption(Control::优化配置按钮), "停止回放");
        EXPECT_FALSE(window.disabled(Control::回放按钮));
        recorder.m_stopFails = false;
    }
}

// A sound that breaks off while it plays (no output device, the device failed) is told in the
// program's words with the system's reason where it gave one, and the title stops saying that
// it plays; a title that already says something else stays.
TEST_F(AppTest, PlaybackThatBreaksOffIsToldAndTheTitleSaysItStopped) {
    struct Case {
        Failure why;
        std::string_view reason; // the line after 原因：
    };
    const Case cases[] = {
        {failureOf(FailureKind::OutputUnavailable, "the sound server failed: Connection refused",
                   "Connection refused"),
         "无法打开放音设备：Connection refused"},
        {failureOf(FailureKind::OutputNoAnswer,
                   "the sound server did not start the stream within 3 seconds"),
         "放音设备没有回应"},
        {failureOf(FailureKind::OutputBroke, "the sound server failed: Entity killed",
                   "Entity killed"),
         "放音设备中途停止了播放：Entity killed"},
    };
    app.created();
    app.clicked(Control::录音按钮);
    app.clicked(Control::优化配置按钮);
    services.m_files["录音.wav"] = Bytes(100, 7);
    for (const Case& c : cases) {
        app.clicked(Control::回放按钮);
        ASSERT_EQ(window.title(), texts::kTitlePlaying);
        const std::size_t mark = journal.size();
        app.playbackFailed(c.why);
        EXPECT_EQ(since(mark), (Journal{titleEntry(texts::kTitlePlaybackStopped), "not on top",
                                        "box 未能回放录音：/home/u/录音机/录音.wav\n原因：" +
                                            std::string(c.reason) + " 提示:",
                                        "on top"}))
            << c.reason;
    }

    window.setTitle(std::string(texts::kTitleStopped));
    const std::size_t mark = journal.size();
    app.playbackFailed(cases[0].why);
    EXPECT_EQ(since(mark).front(), "not on top");
    EXPECT_EQ(window.title(), texts::kTitleStopped);
}

TEST_F(AppTest, StampedNameFollowsTheClock) {
    struct Case {
        DateTime when;
        std::string name;
    };
    const Case cases[] = {{{2013, 9, 8, 0, 0, 0}, "2013年9月8日.wav"},
                          {{2013, 9, 8, 14, 0, 0}, "2013年9月8日14时.wav"},
                          {{2026, 12, 31, 23, 59, 59}, "2026年12月31日23时59分59秒.wav"}};
    for (const Case& c : cases) {
        journal.clear();
        services.m_now = c.when;
        app.archiveRoutine();
        EXPECT_EQ(journal.back(), "move to /home/u/录音机/" + c.name + " overwrite");
    }
}

TEST_F(AppTest, StopsWithinOneSecondNeverOverwriteAStampedCopy) {
    const std::string stem = "/home/u/录音机/2013年9月8日14时5分3秒";
    struct Case {
        std::vector<std::string> existing;
        std::string saved;
    };
    const Case cases[] = {
        {{}, stem + ".wav"},
        {{stem + ".wav"}, stem + " (2).wav"},
        {{stem + ".wav", stem + " (2).wav", stem + " (3).wav"}, stem + " (4).wav"},
        // A gap is filled: the first free name is taken.
        {{stem + ".wav", stem + " (3).wav"}, stem + " (2).wav"},
    };
    for (const Case& c : cases) {
        services.m_files.clear();
        for (const std::string& name : c.existing) {
            services.m_files[name] = Bytes{1};
        }
        journal.clear();
        app.archiveRoutine();
        EXPECT_EQ(journal.back(), "move to " + c.saved + " overwrite");
    }
}

TEST_F(AppTest, FailedSaveIsToldNamingTheFileTheReasonAndWhereTheRecordingIs) {
    app.created();
    app.clicked(Control::录音按钮);
    recorder.m_failingSaves = {kStamped};
    recorder.m_error = systemFailure("磁盘已满");
    std::size_t mark = journal.size();
    app.clicked(Control::优化配置按钮);
    EXPECT_EQ(since(mark),
              (Journal{"stop playing", "stop", "allow sleep", "take parts", "exists " + kStamped,
                       "move to " + kStamped + " overwrite", "not on top",
                       "box 保存失败：" + kStamped +
                           "\n原因：磁盘已满\n录音仍保存在：/home/u/录音机/录音.wav.part 提示:",
                       "on top", titleEntry(texts::kTitleStopped), "save 录音.wav overwrite"}));
    // The window still returns to idle: the recording can be started again.
    EXPECT_EQ(window.caption(Control::录音按钮), "录音");

    // Once the stamped copy is saved the recording is there, not in the spool any more.
    app.clicked(Control::录音按钮);
    recorder.m_failingSaves = {"录音.wav"};
    services.m_now.second = 4;
    const std::string stamped = "/home/u/录音机/2013年9月8日14时5分4秒.wav";
    mark = journal.size();
    app.clicked(Control::优化配置按钮);
    EXPECT_EQ(
        since(mark),
        (Journal{"stop playing", "stop", "allow sleep", "take parts", "exists " + stamped,
                 "move to " + stamped + " overwrite", titleEntry(texts::kTitleStopped),
                 "save 录音.wav overwrite", "not on top",
                 "box 保存失败：录音.wav\n原因：磁盘已满\n录音仍保存在：" + stamped + " 提示:",
                 "on top"}));

    // The folder was moved while recording: the box names where the recording really is, as
    // the recorder finds it, not where the folder used to be.
    app.clicked(Control::录音按钮);
    services.m_now.second = 5;
    const std::string gone = "/home/u/录音机/2013年9月8日14时5分5秒.wav";
    recorder.m_failingSaves = {gone, "录音.wav"};
    recorder.m_error = systemFailure("没有那个文件或目录");
    recorder.m_location = "/home/u/搬走了/录音.wav.part";
    mark = journal.size();
    app.clicked(Control::优化配置按钮);
    EXPECT_EQ(since(mark)[7], "box 保存失败：" + gone +
                                  "\n原因：没有那个文件或目录\n录音仍保存在：/home/u/搬走了/"
                                  "录音.wav.part 提示:");
}

// Files a crashed or killed run left, and the parts a long take was cut into, get the stamped
// names of their last writes, by the same rules as a stop: never over a file already there.
TEST_F(AppTest, RecoveredFilesAndFinishedPartsAreNamedByTheirLastWrite) {
    const std::string at14 = "/home/u/录音机/2013年9月8日14时5分3秒";
    services.m_localTimes = {{1000, {2013, 9, 8, 14, 5, 3}}, {2000, {2013, 9, 8, 15, 0, 0}}};
    services.m_files[at14 + ".wav"] = Bytes{1};
    recorder.m_abandoned = {{"录音.wav.part.1.wav", 1000}, {"录音.wav.part", 1000}};
    recorder.m_unrecovered = {
        {"录音.wav.part.7.wav", Failure{FailureKind::NotARecording}, "", {}},
        {"录音.wav.part", Failure{FailureKind::NotARecording}, "录音.wav.part.1.unrecovered", {}},
        {"录音.wav.part", Failure{FailureKind::RecordingCutShort}, "", systemFailure("拒绝访问")}};
    app.created();
    EXPECT_EQ(Journal(journal.begin(), journal.begin() + 7),
              (Journal{"claim", "recover", "exists " + at14 + ".wav", "exists " + at14 + " (2).wav",
                       "rename 录音.wav.part.1.wav to " + at14 + " (2).wav",
                       "exists " + at14 + ".wav", "exists " + at14 + " (2).wav"}));
    EXPECT_EQ(journal[7], "exists " + at14 + " (3).wav");
    EXPECT_EQ(journal[8], "rename 录音.wav.part to " + at14 + " (3).wav");
    // What could not be recovered is told, and stays where it is.
    EXPECT_EQ(journal[10], "box 上次留下的录音未能全部恢复：\n"
                           "录音.wav.part.7.wav: 不是本程序的录音\n"
                           "录音.wav.part: 不是本程序的录音；已改名为 录音.wav.part.1.unrecovered\n"
                           "录音.wav.part: 录音文件比录音短；无法移开：拒绝访问 提示:");

    // During a recording a part is named as soon as the recorder tells; recording goes on.
    app.clicked(Control::录音按钮);
    recorder.m_finishedParts = {{"录音.wav.part.1.wav", 2000}};
    std::size_t mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark),
              (Journal{"take parts", "exists /home/u/录音机/2013年9月8日15时.wav",
                       "rename 录音.wav.part.1.wav to /home/u/录音机/2013年9月8日15时.wav"}));
    EXPECT_EQ(window.caption(Control::优化配置按钮), "停止");

    // A name that cannot be given is told, with where the recording still is.
    recorder.m_finishedParts = {{"录音.wav.part.2.wav", 2000}};
    services.m_failingRenames = {"/home/u/录音机/2013年9月8日15时 (2).wav"};
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark).back(), "on top");
    EXPECT_EQ(since(mark)[since(mark).size() - 2],
              "box 保存失败：/home/u/录音机/2013年9月8日15时 (2).wav\n录音仍保存在："
              "/home/u/录音机/录音.wav.part.2.wav 提示:");
}

// A device that delivers nothing while the recording runs is told once per silent stretch, and
// the recording goes on (the recorder keeps trying); idle, nothing is told.
TEST_F(AppTest, ASilentDeviceIsToldOnceAndTheRecordingGoesOn) {
    app.created();
    recorder.m_deviceSilent = true;
    std::size_t mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), (Journal{"take parts"})) << "not recording";

    app.clicked(Control::录音按钮);
    const Journal silentBox{"take parts", "not on top",
                            "box 录音设备没有送来声音，声音系统停住了录音。录音会在声音恢复后继续，"
                            "请检查声音设置。 提示:",
                            "on top"};
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), silentBox);
    mark = journal.size();
    app.actOnRecorderNews(); // other news meanwhile: not told twice
    EXPECT_EQ(since(mark), (Journal{"take parts"}));
    EXPECT_EQ(window.title(), texts::kTitleRecording);
    EXPECT_EQ(window.caption(Control::录音按钮), "暂停");

    recorder.m_deviceSilent = false; // audio again
    app.actOnRecorderNews();
    recorder.m_deviceSilent = true; // and silent again: a new stretch
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), silentBox);
}

// Audio lost mid-take is told once per loss, with about how much that loss cost, while the take
// goes on; a loss found by the stop is told after it; a new take starts afresh.
TEST_F(AppTest, MissingAudioIsToldOnceWithHowMuch) {
    const auto box = [](const std::string& seconds) {
        return Journal{"not on top",
                       "box 录音中途约有 " + seconds +
                           " 秒的声音丢失了（程序、电脑或声音系统停顿过）。 提示:",
                       "on top"};
    };
    const auto plus = [](Journal first, const Journal& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    app.created();
    app.clicked(Control::录音按钮);
    std::size_t mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), (Journal{"take parts"})) << "nothing lost";

    recorder.m_missingMs = 15'400;
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), plus({"take parts"}, box("15")));
    mark = journal.size();
    app.actOnRecorderNews(); // other news: the same loss is not told again
    EXPECT_EQ(since(mark), (Journal{"take parts"}));
    EXPECT_EQ(window.title(), texts::kTitleRecording);

    recorder.m_missingMs = 16'600; // a second loss: only it is told, as about a second
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), plus({"take parts"}, box("1")));

    recorder.m_missingMs = 20'000; // found as the take ends: told after the stop
    mark = journal.size();
    app.clicked(Control::优化配置按钮);
    const Journal stop = since(mark);
    ASSERT_GE(stop.size(), 3U);
    EXPECT_EQ(Journal(stop.end() - 3, stop.end()), box("3"));
    EXPECT_EQ(window.title(), texts::kTitleStopped);

    recorder.m_missingMs = 0; // a new take: nothing lost yet, and a loss is told again
    app.clicked(Control::录音按钮);
    recorder.m_missingMs = 2'000;
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), plus({"take parts"}, box("2")));
}

TEST_F(AppTest, ADiskFillingUpStopsTheRecordingAsAStopWouldAndSaysWhy) {
    app.created();
    // No news of space while idle or before the disk fills: nothing happens.
    recorder.m_mustStop = true;
    std::size_t mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), (Journal{"take parts"}));

    recorder.m_mustStop = false;
    app.clicked(Control::录音按钮);
    app.clicked(Control::录音按钮); // paused counts as recording
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(since(mark), (Journal{"take parts"}));

    recorder.m_mustStop = true;
    recorder.m_error = Failure{FailureKind::DiskLow, {}, 3'040'000, 45'600'000};
    mark = journal.size();
    app.actOnRecorderNews();
    EXPECT_EQ(
        since(mark),
        (Journal{
            "take parts", "stop playing", "stop", "take parts", "exists " + kStamped,
            "move to " + kStamped + " overwrite", titleEntry(texts::kTitleStopped),
            "save 录音.wav overwrite", "not on top",
            "box 磁盘空间将满，录音已停止并保存。\n原因：录音所在磁盘只剩 3.0 MB，保存录音需要 "
            "45.6 MB 提示:",
            "on top"}));
    EXPECT_EQ(window.caption(Control::录音按钮), "录音");
    EXPECT_EQ(window.caption(Control::优化配置按钮), "停止回放");
    EXPECT_FALSE(window.disabled(Control::回放按钮));

    // When that stop cannot save the recording, the user hears of the failure and where the
    // recording is, and nothing claims it was saved.
    recorder.m_mustStop = false;
    app.clicked(Control::录音按钮);
    recorder.m_mustStop = true;
    recorder.m_failingSaves = {kStamped, "录音.wav"};
    recorder.m_error = systemFailure("No space left on device");
    mark = journal.size();
    app.actOnRecorderNews();
    const Journal told = since(mark);
    const auto boxes = std::count_if(told.begin(), told.end(), [](const std::string& entry) {
        return entry.rfind("box ", 0) == 0;
    });
    EXPECT_EQ(boxes, 2) << "the stamped copy and the working file each failed once";
    for (const std::string& entry : told) {
        EXPECT_EQ(entry.find("已停止并保存"), std::string::npos) << entry;
    }
    EXPECT_NE(std::find_if(told.begin(), told.end(),
                           [](const std::string& entry) {
                               return entry.rfind("box 保存失败：/home/u/录音机/", 0) == 0 &&
                                      entry.find("录音仍保存在：/home/u/录音机/录音.wav.part") !=
                                          std::string::npos;
                           }),
              told.end());
    EXPECT_EQ(window.caption(Control::录音按钮), "录音");
}

// A message box inside a stop runs posted news; that must not start a second stop, which would
// save the same recording twice.
TEST_F(AppTest, NewsArrivingInsideAStopIsLeftToThatStop) {
    app.created();
    app.clicked(Control::录音按钮);
    recorder.m_failingSaves = {kStamped};
    recorder.m_mustStop = true;
    services.m_eventsDuringBox.push_back([this] { app.actOnRecorderNews(); });
    const std::size_t mark = journal.size();
    app.clicked(Control::优化配置按钮);
    const Journal calls = since(mark);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "save 录音.wav overwrite"), 1);
    EXPECT_TRUE(services.m_eventsDuringBox.empty()) << "the news did arrive inside the box";

    // After the stop, news is heard again.
    app.clicked(Control::录音按钮);
    recorder.m_failingSaves.clear();
    app.actOnRecorderNews();
    EXPECT_EQ(window.caption(Control::优化配置按钮), "停止回放");
}

TEST_F(AppTest, CloseDuringARecordingSavesItFirst) {
    app.created();
    app.clicked(Control::录音按钮);
    app.clicked(Control::录音按钮); // paused
    const std::size_t mark = journal.size();
    app.willBeDestroyed();
    EXPECT_EQ(since(mark),
              (Journal{"stop playing", "stop", "take parts", "exists " + kStamped,
                       "move to " + kStamped + " overwrite", titleEntry(texts::kTitleStopped),
                       "save 录音.wav overwrite", "wait 100", "delete 录音.wav"}));
}

TEST_F(AppTest, SelectionsThatMapToNoValueKeepThePreviousFormat) {
    // Before any valid selection the format values are 0; a later invalid one keeps the last.
    window.m_selected = {
        {Control::线路数组合框, -1}, {Control::采样率组合框, 7}, {Control::采样大小组合框, 2}};
    app.clicked(Control::录音按钮);
    app.clicked(Control::优化配置按钮); // saves, back to idle; lists go to the defaults
    window.m_selected = {
        {Control::线路数组合框, 0}, {Control::采样率组合框, 1}, {Control::采样大小组合框, -1}};
    app.clicked(Control::录音按钮);
    Journal formats;
    std::copy_if(journal.begin(), journal.end(), std::back_inserter(formats),
                 [](const std::string& e) { return e.rfind("format", 0) == 0; });
    EXPECT_EQ(formats, (Journal{"format 0 0 0", "format 1 11025 0"}));
}

// A start that fails is told with the reason, and for a file that could not be made, the
// folder: running again does not help a folder that cannot be written.
TEST(AppStart, AFailedStartIsToldWithTheWindowNotOnTopThenEndsTheProgram) {
    struct Case {
        Failure why;
        const char* box;
    };
    const Case cases[] = {
        {systemFailure("Permission denied"),
         "box 启动失败,请重新运行。\n原因：Permission denied\n录音文件夹：/home/u/录音机 提示:"},
        {Failure{FailureKind::DeviceUnavailable},
         "box 启动失败,请重新运行。\n原因：无法打开录音设备 提示:"},
    };
    for (const Case& c : cases) {
        Journal journal;
        FakeWindow window{journal};
        FakeRecorder recorder{journal};
        FakeServices services{journal};
        RecorderApp app{window, recorder, services};
        services.registerExitRoutine([&app] { app.exitRoutine(); });
        app.created();
        recorder.m_startSucceeds = false;
        recorder.m_error = c.why;
        const std::size_t mark = journal.size();

        app.clicked(Control::录音按钮);

        EXPECT_EQ(
            Journal(journal.begin() + static_cast<std::ptrdiff_t>(mark), journal.end()),
            (Journal{"stop playing", titleEntry(texts::kTitleRecording), "format 2 44100 16",
                     "start", "not on top", c.box, "on top", "end program 0", "exit routine"}));
        // Nothing else changes: the captions stay idle and the working file is not deleted.
        EXPECT_EQ(window.caption(Control::录音按钮), "录音");
        EXPECT_EQ(window.caption(Control::优化配置按钮), "停止回放");
        EXPECT_TRUE(window.disabled(Control::回放按钮));
        EXPECT_EQ(app.lastRecordingPath(), "");
    }
}

// A pause or continue the device does not carry out is told, and the window goes on showing
// what the recorder does: still recording, or still paused.
TEST_F(AppTest, APauseOrContinueThatFailsIsToldAndTheWindowKeepsTheTruth) {
    app.created();
    app.clicked(Control::录音按钮);
    recorder.m_controlFails = true;
    recorder.m_error = Failure{FailureKind::DeviceNoAnswer};
    struct Case {
        const char* caption;
        const char* box;
        std::string_view title;
    };
    for (const Case& c :
         {Case{"暂停", "box 未能暂停，录音仍在进行。\n原因：录音设备没有回应 提示:",
               texts::kTitleRecording},
          Case{"继续", "box 未能继续录音，录音仍在暂停。\n原因：录音设备没有回应 提示:",
               texts::kTitlePaused}}) {
        window.setTitle(std::string(c.title));
        setState(c.caption, "停止");
        const std::size_t mark = journal.size();
        app.clicked(Control::录音按钮);
        EXPECT_EQ(since(mark),
                  (Journal{"stop playing", c.caption == std::string("暂停") ? "pause" : "continue",
                           "not on top", c.box, "on top"}))
            << c.caption;
        EXPECT_EQ(window.caption(Control::录音按钮), c.caption);
        EXPECT_EQ(window.title(), c.title);
    }
}

// Each kind of failure the recorder reports reaches the box in the user's words; the system's
// own reason is passed on as it is.
TEST_F(AppTest, EveryKindOfFailureIsToldInTheUsersWords) {
    app.created();
    app.clicked(Control::录音按钮);
    recorder.m_controlFails = true;
    const std::pair<Failure, std::string> cases[] = {
        {systemFailure("Input/output error"), "Input/output error"},
        {Failure{FailureKind::HeldByAnotherRecorder}, "文件正被另一个录音程序使用"},
        {Failure{FailureKind::RecordingCutShort}, "录音文件比录音短"},
        {Failure{FailureKind::NothingToRename}, "没有可改名的录音文件"},
        {Failure{FailureKind::FileKeptReplaced}, "文件不断被另一个进程替换"},
        {Failure{FailureKind::NotARecording}, "不是本程序的录音"},
        {Failure{FailureKind::DeviceUnavailable}, "无法打开录音设备"},
        {Failure{FailureKind::DeviceNoAnswer}, "录音设备没有回应"},
        {Failure{FailureKind::DiskLow, {}, 0, 1'250'000'000},
         "录音所在磁盘只剩 0.0 MB，保存录音需要 1250.0 MB"},
    };
    for (const auto& [failure, words] : cases) {
        recorder.m_error = failure;
        const std::size_t mark = journal.size();
        app.clicked(Control::录音按钮);
        EXPECT_EQ(since(mark).at(3), "box 未能暂停，录音仍在进行。\n原因：" + words + " 提示:");
    }
}

TEST_F(AppTest, CloseWaitsWithEventsThenDeletesTheWorkingFile) {
    services.m_files["录音.wav"] = Bytes{1, 2, 3};
    // A click queued before the close runs inside the wait, before the delete.
    services.m_pendingEvents.push_back([this] { app.clicked(Control::优化配置按钮); });
    app.willBeDestroyed();
    EXPECT_EQ(journal, (Journal{"wait 100", "stop playing",
                                titleEntry(texts::kTitlePlaybackStopped), "delete 录音.wav"}));
    EXPECT_EQ(services.m_files.count("录音.wav"), 0u);
}

TEST_F(AppTest, LastRecordingPathIsSetByEachStartReadByPlaybackAndReleasedAtExit) {
    app.created();
    EXPECT_EQ(app.lastRecordingPath(), "");
    app.clicked(Control::录音按钮);
    EXPECT_EQ(app.lastRecordingPath(), "录音.wav");
    app.clicked(Control::优化配置按钮);
    EXPECT_EQ(app.lastRecordingPath(), "录音.wav"); // the stop empties the dialog, not the path

    // The working file is gone: nothing plays and the title stays.
    std::size_t mark = journal.size();
    app.clicked(Control::回放按钮);
    EXPECT_EQ(since(mark), (Journal{"stop playing", "exists 录音.wav"}));
    EXPECT_EQ(window.title(), texts::kTitleStopped);

    // The file is there: it is played once, straight from the file (never read whole first),
    // and the title says so. When the player cannot play it the user is told which file and
    // why, and the title goes on saying that nothing plays.
    services.m_files["录音.wav"] = Bytes(100, 7);
    for (const bool playable : {false, true}) {
        services.m_filesPlay = playable;
        window.setTitle(std::string(texts::kTitleStopped));
        mark = journal.size();
        app.clicked(Control::回放按钮);
        EXPECT_EQ(
            since(mark),
            playable
                ? (Journal{"stop playing", "exists 录音.wav", "play file 录音.wav",
                           titleEntry(texts::kTitlePlaying)})
                : (Journal{
                      "stop playing", "exists 录音.wav", "play file 录音.wav", "not on top",
                      "box 未能回放录音：/home/u/录音机/录音.wav\n原因：文件里没有可以播放的声音 "
                      "提示:",
                      "on top"}))
            << (playable ? "playable" : "unplayable");
        EXPECT_EQ(window.title(), playable ? texts::kTitlePlaying : texts::kTitleStopped);
    }

    app.exitRoutine();
    EXPECT_EQ(app.lastRecordingPath(), "");
}

TEST_F(AppTest, PlaybackBeforeAnyRecordingPlaysNothing) {
    services.m_files["录音.wav"] = Bytes(100, 7); // left by an earlier run
    app.playbackHandler();
    EXPECT_EQ(journal, (Journal{"stop playing", "exists "}));
}

class FakeHost : public WindowHost {
  public:
    FakeHost(Journal& journal, bool canCreate)
        : m_journal(journal), m_window(journal), m_canCreate(canCreate) {}
    Window& window() override { return m_window; }
    bool load(const WindowDefinition& definition, WindowEvents& events) override {
        m_journal.push_back("load " + definition.title);
        if (!m_canCreate) {
            return false;
        }
        events.created();
        m_journal.push_back("shown " + m_window.title());
        return true;
    }
    void runMessageLoop() override { m_journal.push_back("message loop"); }

  private:
    Journal& m_journal;
    FakeWindow m_window;
    bool m_canCreate;
};

TEST(StartRoutineTest, RunsTheStepsInOrderAndShowsTheStartUpTitle) {
    Journal journal;
    FakeHost host(journal, true);
    FakeRecorder recorder(journal);
    FakeServices services(journal);
    RecorderApp app(host.window(), recorder, services);
    EXPECT_EQ(startRoutine(services, host, app), 0);
    EXPECT_EQ(journal,
              (Journal{"initialise 咚咚鸟录音", "register exit routine", "load 咚咚鸟录音工具",
                       "claim", "recover", "stop playing", titleEntry(texts::kTitlePlaybackStopped),
                       titleEntry(texts::kTitleStartUp),
                       "shown " + std::string(texts::kTitleStartUp), "message loop"}));
}

// A second copy in the folder of one that runs says so and ends before it recovers, records
// or deletes anything: the files are the first copy's.
TEST(StartRoutineTest, ASecondCopyInTheSameFolderSaysSoAndEndsTouchingNothing) {
    Journal journal;
    FakeHost host(journal, true);
    FakeRecorder recorder(journal);
    FakeServices services(journal);
    services.m_claimSucceeds = false;
    services.m_files["录音.wav"] = Bytes(100, 7); // the first copy's working file
    RecorderApp app(host.window(), recorder, services);
    startRoutine(services, host, app);
    const Journal afterLoad(journal.begin() + 3, journal.end());
    ASSERT_GE(afterLoad.size(), 6u);
    EXPECT_EQ(Journal(afterLoad.begin(), afterLoad.begin() + 6),
              (Journal{"claim", "not on top",
                       "box 这个文件夹里已有一个咚咚鸟录音工具在运行，请用它的窗口录音：\n/home/u/"
                       "录音机 提示:",
                       "on top", "end program 0", "exit routine"}));
    for (const std::string& entry : afterLoad) {
        EXPECT_TRUE(entry.rfind("recover", 0) != 0 && entry.rfind("delete", 0) != 0 &&
                    entry.rfind("start", 0) != 0)
            << entry;
    }
    EXPECT_EQ(services.m_files.count("录音.wav"), 1u);
}

TEST(StartRoutineTest, WindowThatCannotBeCreatedGivesMinusOneAndNoHandlerRuns) {
    Journal journal;
    FakeHost host(journal, false);
    FakeRecorder recorder(journal);
    FakeServices services(journal);
    RecorderApp app(host.window(), recorder, services);
    EXPECT_EQ(startRoutine(services, host, app), -1);
    EXPECT_EQ(journal,
              (Journal{"initialise 咚咚鸟录音", "register exit routine", "load 咚咚鸟录音工具"}));
}

// The time-stamped name a recording is saved under.
struct TextCase {
    int hour;
    int minute;
    int second;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.hour << "h" << c.minute << "m" << c.second << "s";
}

class DateTimeText : public testing::TestWithParam<TextCase> {};

TEST_P(DateTimeText, WritesTheTimeDownToItsLastNonZeroField) {
    const TextCase& c = GetParam();
    EXPECT_EQ(dateTimeText(DateTime{2013, 9, 8, c.hour, c.minute, c.second}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(EighthOfSeptember2013, DateTimeText,
                         testing::Values(TextCase{14, 5, 3, "2013年9月8日14时5分3秒"},
                                         TextCase{14, 0, 9, "2013年9月8日14时0分9秒"},
                                         TextCase{14, 5, 0, "2013年9月8日14时5分"},
                                         TextCase{14, 0, 0, "2013年9月8日14时"},
                                         TextCase{0, 0, 7, "2013年9月8日0时0分7秒"},
                                         TextCase{0, 5, 0, "2013年9月8日0时5分"},
                                         TextCase{0, 0, 0, "2013年9月8日"}));

TEST(DateTimeText, WritesNumbersWithoutLeadingZeros) {
    EXPECT_EQ(dateTimeText(DateTime{2024, 12, 31, 23, 59, 59}), "2024年12月31日23时59分59秒");
    EXPECT_EQ(dateTimeText(DateTime{987, 1, 2, 3, 4, 5}), "987年1月2日3时4分5秒");
}

} // namespace
} // namespace dd::test
