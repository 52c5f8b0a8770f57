// Recording fakes of the window, the recorder and the services for the application's unit
// tests. Every call is appended to one shared journal so tests can check the order of effects.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/recorder/recorder.h"
#include "platform/services/bytes.h"
#include "platform/services/services.h"
#include "platform/window/window.h"

namespace dd::test {

using Journal = std::vector<std::string>;

// Holds the window's state in public fields that tests preset and read directly. Only title and
// on-top changes are journalled; captions, disabled flags, selections and the file name are only
// stored.
class FakeWindow : public Window {
  public:
    explicit FakeWindow(Journal& journal) : m_journal(journal) {}

    std::string title() const override { return m_title; }
    void setTitle(const std::string& text) override {
        m_title = text;
        // The "title " prefix lets tests filter titles out of the journal or match them with
        // titleEntry.
        m_journal.push_back("title " + text);
    }
    bool alwaysOnTop() const override { return m_onTop; }
    void setAlwaysOnTop(bool on) override {
        m_onTop = on;
        // In the tests' expected journals these entries surround each message box: "not on top",
        // the box, then "on top".
        m_journal.push_back(on ? "on top" : "not on top");
    }
    // at() throws std::out_of_range for a control with no entry, so reads work only for controls
    // seeded below or set earlier. The setters use operator[] and so add entries.
    std::string caption(Control c) const override { return m_captions.at(c); }
    void setCaption(Control c, const std::string& text) override { m_captions[c] = text; }
    bool disabled(Control c) const override { return m_disabled.at(c); }
    void setDisabled(Control c, bool d) override { m_disabled[c] = d; }
    int selectedItem(Control c) const override { return m_selected.at(c); }
    void setSelectedItem(Control c, int index) override { m_selected[c] = index; }
    std::string fileName() const override { return m_fileName; }
    void setFileName(const std::string& name) override { m_fileName = name; }

    // The initial properties of the main window's controls.
    std::string m_title = "咚咚鸟录音工具";
    bool m_onTop = true;
    std::map<Control, std::string> m_captions{{Control::录音按钮, "录音"},
                                              {Control::优化配置按钮, "停止回放"},
                                              {Control::回放按钮, "回放录音"}};
    // The playback button starts disabled, while the record and stop buttons start enabled.
    std::map<Control, bool> m_disabled{
        {Control::录音按钮, false}, {Control::优化配置按钮, false}, {Control::回放按钮, true}};
    // Every list starts at index 0, so tests can see that created() moves each one to its default.
    std::map<Control, int> m_selected{
        {Control::线路数组合框, 0}, {Control::采样率组合框, 0}, {Control::采样大小组合框, 0}};
    std::string m_fileName;

  private:
    // A reference: the journal must outlive the fake, and all three fakes of a test share it.
    Journal& m_journal;
};

// Journals every recorder call except the status getters and setNotifier. Each result comes from a
// public field the test sets before the call, so a failure can be staged at any step.
class FakeRecorder : public Recorder {
  public:
    explicit FakeRecorder(Journal& journal) : m_journal(journal) {}

    bool setFormat(int channels, int rate, int bits) override {
        m_journal.push_back("format " + std::to_string(channels) + " " + std::to_string(rate) +
                            " " + std::to_string(bits));
        return true;
    }
    bool start() override {
        m_journal.push_back("start");
        return m_startSucceeds;
    }
    // log always returns true, so the entry is written even when the call then reports failure
    // through m_controlFails. resume journals as "continue".
    bool pause() override { return log("pause") && !m_controlFails; }
    bool resume() override { return log("continue") && !m_controlFails; }
    bool stop() override { return log("stop") && !m_stopFails; }
    // The entry ends " overwrite" for IfExists::Replace and " keep" otherwise, e.g. "save 录音.wav
    // overwrite". It fails only for paths in m_failingSaves.
    bool save(const std::string& path, IfExists ifExists) override {
        log("save " + path + (ifExists == IfExists::Replace ? " overwrite" : " keep"));
        return m_failingSaves.count(path) == 0;
    }
    bool saveByMove(const std::string& path, IfExists ifExists) override {
        log("move to " + path + (ifExists == IfExists::Replace ? " overwrite" : " keep"));
        return m_failingSaves.count(path) == 0;
    }
    Failure lastError() const override { return m_error; }
    std::string recordingLocation() const override { return m_location; }
    // std::exchange hands the parts over and empties the list, so a second call with nothing new
    // returns none and each part is named once.
    std::vector<RecordingFile> takeFinishedParts() override {
        log("take parts");
        return std::exchange(m_finishedParts, {});
    }
    bool mustStop() const override { return m_mustStop; }
    bool deviceSilent() const override { return m_deviceSilent; }
    std::int64_t missingMilliseconds() const override { return m_missingMs; }
    // The tests call the application's handler themselves.
    void setNotifier(std::function<void()>) override {}
    // Both lists are handed out once and then cleared, so a later recover returns nothing.
    SpoolRecovery recoverAbandoned() override {
        log("recover");
        return SpoolRecovery{std::exchange(m_abandoned, {}), std::exchange(m_unrecovered, {})};
    }

    bool m_startSucceeds = true;
    bool m_controlFails = false; // pause and continue are not carried out
    bool m_stopFails = false;    // stop ends capture without the device's last audio
    std::set<std::string> m_failingSaves;
    Failure m_error;        // what lastError() says
    std::string m_location; // what recordingLocation() says
    std::vector<RecordingFile> m_finishedParts;
    std::vector<RecordingFile> m_abandoned;
    std::vector<Unrecovered> m_unrecovered;
    bool m_mustStop = false;
    bool m_deviceSilent = false;
    std::int64_t m_missingMs = 0;

  private:
    // Returns true so it can lead a && whose right side gives the real result.
    bool log(std::string entry) {
        m_journal.push_back(std::move(entry));
        return true;
    }
    Journal& m_journal;
};

// Stands in for the system services, with m_files as the whole file system (path to bytes). Calls
// that touch files, playback, boxes, waits, sleep holds and the program's end are journalled; the
// clock, the run directory and the separator are not.
class FakeServices : public Services {
  public:
    explicit FakeServices(Journal& journal) : m_journal(journal) {}

    void initialise(const std::string& musicSubfolder) override {
        m_journal.push_back("initialise " + musicSubfolder);
    }
    bool claimRunDirectory() override {
        m_journal.push_back("claim");
        return m_claimSucceeds;
    }
    void registerExitRoutine(std::function<void()> routine) override {
        m_journal.push_back("register exit routine");
        m_exitRoutine = std::move(routine);
    }
    DateTime now() override { return m_now; }
    DateTime localTime(std::time_t seconds) override {
        // A time with no entry in m_localTimes gives a default DateTime.
        const auto it = m_localTimes.find(seconds);
        return it == m_localTimes.end() ? DateTime{} : it->second;
    }
    // Fixed, so tests can spell expected paths such as "/home/u/录音机/录音.wav" in full.
    std::string runDirectory() override { return "/home/u/录音机"; }
    std::string pathSeparator() override { return "/"; }
    bool fileExists(const std::string& path) override {
        m_journal.push_back("exists " + path);
        // An empty path never exists, though "exists " is still journalled; a playback before any
        // recording shows that.
        return !path.empty() && m_files.count(path) != 0;
    }
    bool deleteFile(const std::string& path) override {
        m_journal.push_back("delete " + path);
        // Journalled even when there was no such file; the result says whether one was erased.
        return m_files.erase(path) != 0;
    }
    // Like the real service: a name a file already has is never taken.
    bool renameFile(const std::string& from, const std::string& to) override {
        m_journal.push_back("rename " + from + " to " + to);
        // The rename is refused when the target already exists or is listed in m_failingRenames;
        // the source then stays.
        if (m_files.count(to) != 0 || m_failingRenames.count(to) != 0) {
            return false;
        }
        m_files[to] = m_files[from];
        m_files.erase(from);
        return true;
    }
    Failure playFile(const std::string& path) override {
        m_journal.push_back("play file " + path);
        // NoPlayableSound when m_filesPlay is false or the file is not in m_files.
        return m_filesPlay && m_files.count(path) != 0 ? Failure{}
                                                       : Failure{FailureKind::NoPlayableSound};
    }
    void stopPlaying() override { m_journal.push_back("stop playing"); }
    void messageBox(const std::string& text, const std::string& title) override {
        m_journal.push_back("box " + text + " " + title);
        // A message box runs its own loop: events queued for it run inside.
        for (auto& pending : std::exchange(m_eventsDuringBox, {})) {
            pending();
        }
    }
    void waitWithEvents(int ms) override {
        m_journal.push_back("wait " + std::to_string(ms));
        // Events queued before the wait are dispatched inside it.
        for (auto& pending : std::exchange(m_pendingEvents, {})) {
            pending();
        }
    }
    // Journalled, and counted when asked twice in a row: each take is held and let go once.
    void keepAwake(const std::string& why) override {
        m_journal.push_back("keep awake " + why);
        // Adds one to m_awakeMistakes when a hold is already taken; allowSleep counts the opposite
        // case.
        m_awakeMistakes += m_keptAwake ? 1 : 0;
        m_keptAwake = true;
    }
    void allowSleep() override {
        m_journal.push_back("allow sleep");
        m_awakeMistakes += m_keptAwake ? 0 : 1;
        m_keptAwake = false;
    }
    void endProgram(int exitCode) override {
        m_journal.push_back("end program " + std::to_string(exitCode));
        if (m_exitRoutine) {
            m_journal.push_back("exit routine");
            // The routine is cleared before it is called, so a later endProgram, or one made from
            // inside the routine, does not run it again.
            std::exchange(m_exitRoutine, nullptr)();
        }
    }

    // The fixed clock; the stamped names the tests expect, such as kStamped, are derived from
    // these fields.
    DateTime m_now{2013, 9, 8, 14, 5, 3};
    std::map<std::string, Bytes> m_files;
    bool m_claimSucceeds = true; // false: another copy runs in the folder
    bool m_filesPlay = true;     // whether playFile finds a playable sound in a file that exists
    // Run and cleared by the next waitWithEvents.
    std::vector<std::function<void()>> m_pendingEvents;
    // Run and cleared by the next messageBox.
    std::vector<std::function<void()>> m_eventsDuringBox;
    std::map<std::time_t, DateTime> m_localTimes;
    std::set<std::string> m_failingRenames;
    std::function<void()> m_exitRoutine;
    bool m_keptAwake = false; // between keepAwake and allowSleep
    // Tests expect this to stay 0.
    int m_awakeMistakes = 0;  // a keepAwake while kept awake, an allowSleep while not

  private:
    Journal& m_journal;
};

} // namespace dd::test
