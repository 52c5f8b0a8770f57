// The recorder application: the handlers bound to the main window's events, the stop and
// archive routines, the exit routine, and the one text the application owns.
// UI thread only; it holds no locks and keeps its state in the window's controls, but for
// whether it keeps the computer awake (while a take runs: not while paused, never after a stop).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/recorder/recorder.h"
#include "platform/services/services.h"
#include "platform/window/window.h"

namespace dd {

class RecorderApp final : public WindowEvents {
  public:
    RecorderApp(Window& window, Recorder& recorder, Services& services);

    void created() override;
    void willBeDestroyed() override;
    void clicked(Control button) override;

    void recordHandler();
    // False when the recording could not be saved under its time-stamped name (the user has
    // been told, and where it still is).
    bool stopRoutine();
    // Saves the recording under a time-stamped name in the run directory, by moving the
    // recorder's own file there; the name saved to, or empty when the save failed.
    std::string archiveRoutine();
    void playbackHandler();
    void exitRoutine();
    // The recorder has news (see Recorder::setNotifier): parts of a long take to name, or a
    // disk too full to go on, which stops the recording as a click on 停止 would and says why.
    void actOnRecorderNews();
    // Tells audio lost mid-take that the user has not heard of yet.
    void tellMissingAudio();

    // The recording being played back could not be played to its end: the user is told why,
    // and the title no longer says it plays.
    void playbackFailed(const Failure& why);

    const std::string& lastRecordingPath() const { return m_lastRecordingPath; }

  private:
    void startSequence();
    bool recording() const;
    // The first time-stamped name for the moment that no file has: " (2)", " (3)"… are added
    // when the plain one is taken, so a time-stamped copy is never overwritten.
    std::string stampedPath(const DateTime& when);
    // Gives each finished recording file the time-stamped name of its last write.
    void keepWithStamp(const std::vector<RecordingFile>& files);
    // Saves the recording under path (by moving the recorder's file there, or as a copy); on
    // failure tells the user which file failed, why, and where the recording still is.
    // How a save reaches its file: a copy of the recording, or the recording's own file renamed
    // (which needs no room on the disk).
    enum class SaveBy { Copy, Rename };
    bool saveOrTell(const std::string& path, SaveBy how, const std::string& keptAt);
    std::string inRunDirectory(const std::string& name);
    // Shows a notice with the stop icon; the window stops being on top while it shows.
    void tell(const std::string& message);
    // Take and let go of the hold on sleep; asking for what is already so does nothing, so that
    // each take is let go of once.
    void holdAwake();
    void letSleep();

    Window& m_window;
    Recorder& m_recorder;
    Services& m_services;
    // The recording format last read from the hidden lists; 0 until the first start.
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_sampleSize = 0;
    std::string m_lastRecordingPath;
    // Set while a stop is under way, which may show a message box and so run posted news.
    bool m_stopping = false;
    // The user has been told that the device delivers nothing; told again only after it has
    // delivered since.
    bool m_toldSilent = false;
    std::int64_t m_toldMissingMs = 0; // of this take's missing audio, what the user has heard
    // The computer is kept awake for the take that runs.
    bool m_keepingAwake = false;
};

// Initialises the services, registers the application's exit routine, brings up the main window
// and runs it until it is closed: 0 then. -1 when the window could not be created; the exit
// routine must not run then. The caller ends the process; the app must outlive that end.
int startRoutine(Services& services, WindowHost& host, RecorderApp& app);

} // namespace dd
