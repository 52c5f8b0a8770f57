// The run-time services the application calls, as one seam that tests replace with a fake.
// UI thread only.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "datetime.h"
#include "platform/common/failure.h"

namespace dd {

class Services {
  public:
    virtual ~Services() = default;
    // Fixes the run directory and makes it the current directory: the executable's folder, or
    // the folder musicSubfolder in the user's music folder when the executable's is read-only.
    virtual void initialise(const std::string& musicSubfolder) = 0;
    // Makes this program the one recorder of the run directory for as long as it runs; false
    // when another copy that is running already is (its files are then not this one's to touch).
    virtual bool claimRunDirectory() = 0;
    // The routine runs once when the program ends: after a normal close and through
    // endProgram, after the windows are released.
    virtual void registerExitRoutine(std::function<void()> routine) = 0;
    virtual DateTime now() = 0;
    // The local date and time of a moment in seconds since the epoch (a file's time).
    virtual DateTime localTime(std::time_t seconds) = 0;
    // The folder of the executable, without a trailing separator.
    virtual std::string runDirectory() = 0;
    // The separator that joins a folder and a name on this platform.
    virtual std::string pathSeparator() = 0;
    virtual bool fileExists(const std::string& path) = 0;
    virtual bool deleteFile(const std::string& path) = 0;
    // Gives a file a new name on the same disk; false when it cannot, and when a file already
    // has the new name (it is never replaced).
    virtual bool renameFile(const std::string& from, const std::string& to) = 0;
    // Starts playing a WAV file in the background, reading it as it plays, so the call takes no
    // longer for an hour of sound than for a second; a failure, saying why, when the file cannot
    // be opened or is not playable RIFF WAVE. The file is opened before the call returns: deleting
    // it, or saving another over it, while it plays does not change what is heard.
    virtual Failure playFile(const std::string& path) = 0;
    // Tells every sound to stop and returns at once.
    virtual void stopPlaying() = 0;
    // A notice with the stop icon and one OK button; returns once it is closed.
    virtual void messageBox(const std::string& text, const std::string& title) = 0;
    virtual void waitWithEvents(int ms) = 0;
    // Keeps the computer from going to sleep on its own (the screen may still lock), saying why,
    // until allowSleep; the process's end lets it go too. Returns at once and cannot fail: a
    // system that refuses is logged, and the recording goes on. Called once per take or
    // continue; allowSleep once per pause or stop of one.
    virtual void keepAwake(const std::string& why) = 0;
    virtual void allowSleep() = 0;
    // Releases the windows with no handler running, runs the exit routine once, stops every
    // sound and waits for it, then ends the process. Only fakes return from it.
    virtual void endProgram(int exitCode) = 0;
};

} // namespace dd
