// The run-time services of this platform, owning the run directory, the exit routine, the
// sound player and the hold on sleep. UI thread only; endProgram and shutDown must not be called
// from a sound worker.
#pragma once

#include <functional>
#include <string>

#include "platform/services/folder_claim.h"
#include "platform/services/services.h"
#include "platform/services/sleep_guard.h"
#include "platform/services/sound_player.h"

namespace dd {

class PlatformServices : public Services {
  public:
    PlatformServices() = default;
    // Stops every sound and waits for it, and lets the computer sleep. The exit routine is left
    // to shutDown / endProgram.
    ~PlatformServices() override = default;

    void initialise(const std::string& musicSubfolder) override;
    // True also when the system cannot tell (the folder cannot be opened): said on stderr.
    bool claimRunDirectory() override;
    void registerExitRoutine(std::function<void()> routine) override;
    DateTime now() override;
    DateTime localTime(std::time_t seconds) override;
    std::string runDirectory() override;
    std::string pathSeparator() override;
    bool fileExists(const std::string& path) override;
    bool deleteFile(const std::string& path) override;
    bool renameFile(const std::string& from, const std::string& to) override;
    // True once a worker was started for a file with a playable header, even if no output
    // device turns out to be there (the worker finds that out, and nothing is heard).
    Failure playFile(const std::string& path) override;
    void stopPlaying() override;
    void messageBox(const std::string& text, const std::string& title) override;
    void waitWithEvents(int ms) override;
    void keepAwake(const std::string& why) override;
    void allowSleep() override;
    // shutDown, then ends the process with the code. Never returns.
    [[noreturn]] void endProgram(int exitCode) override;

    // handler(why) runs on the UI thread when a sound that was started cannot be played to its
    // end, with why (see SoundPlayer::setFailureHandler).
    void setPlaybackFailureHandler(std::function<void(const Failure& why)> handler);

    // Runs right after the windows are released on the way out, before the exit routine, for
    // what must go with the windows (the recorder, which may still be capturing).
    void setWindowsReleasedHook(std::function<void()> hook);

    // The end of the program short of ending the process, for a main that returns normally:
    // releases the windows, runs the hook and the exit routine, lets the computer sleep, stops
    // every sound and waits for it. Only the first call, from here or from endProgram, does
    // anything, so the exit routine runs once whichever way the program ends.
    void shutDown();

  private:
    std::string m_runDirectory;
    FolderClaim m_claim;
    std::function<void()> m_exitRoutine;
    std::function<void()> m_windowsReleased;
    bool m_shutDownStarted = false;
    SoundPlayer m_player;
    SleepGuard m_sleepGuard;
};

} // namespace dd
