// The recording on disk: a WAV file whose samples are appended as they arrive, so memory stays
// flat however long the take, and whose header is rewritten at every flush, so the file is a
// complete WAV whatever becomes of the process. One thread at a time may use it.
#pragma once

#include "platform/common/audio_format.h"
#include "platform/recorder/disk_file.h"
#include "platform/recorder/recorder.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace dd {

class Spool {
  public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() { discard(); }

    // Creates (or empties) the file at path, held so that no other recorder touches it, with
    // the header of an empty recording in format. partLimit is the sample bytes one file may
    // hold, cut to whole frames; 0, or more than a WAV header can describe, means the most it
    // can. False when the file cannot be created or another recorder holds it; lastError() says
    // why.
    bool create(const std::string& path, const AudioFormat& format, std::uint32_t partLimit = 0);
    bool isOpen() const { return m_file != nullptr && m_file->isOpen(); }

    // Sample bytes the current file can still take.
    std::uint32_t room() const { return m_limit - m_dataSize; }
    // Appends samples; all of them must fit in room(). False, appending nothing more from then
    // on, when the disk refuses them: what it took, in whole frames, stays and the header is made
    // to describe exactly that.
    bool append(const std::uint8_t* data, std::size_t size);
    // Rewrites the header's sizes; ToDevice also waits until the file is on the device.
    enum class Flush { ToSystem, ToDevice };
    bool flush(Flush how);
    // Closes the full file under the first free name "<spool path>.<n>.wav" (n from 1) and goes
    // on in a new, empty file at the spool's path. finished names the closed file; held keeps
    // it held until the caller lets go. False when either step fails (lastError() says why); the
    // closed file is handed over whenever held is set.
    bool startNextPart(RecordingFile& finished, std::unique_ptr<DiskFile>& held);

    // Writes the header and every sample to path (replacing what is there) under a temporary
    // name beside it, then renames it into place: path never names a partly written file.
    bool copyTo(const std::string& path);
    // Renames the file itself to path (replacing what is there): nothing is copied. From then on
    // it is the caller's file, which discard() leaves alone, and copyTo() copies from it.
    bool moveTo(const std::string& path);
    bool moved() const { return m_moved; }

    // Closes the file and deletes it unless it was moved; an empty recording remains.
    void discard();
    // Closes the file and leaves it where it is, header brought up to date: a recording that no
    // save took, for recovery to find. An empty recording remains.
    void keep();

    const AudioFormat& format() const { return m_format; }
    // The spool's own name, where each new part starts.
    const std::string& path() const { return m_path; }
    // Where the current file is now: path(), or wherever it went since with its folder (renamed
    // or moved while recording); after moveTo() the name it was moved to.
    std::string location() const { return m_file ? m_file->currentPath() : m_path; }
    // Sample bytes in the current file: whole frames.
    std::uint32_t dataSize() const { return m_dataSize - m_dataSize % m_format.bytesPerFrame(); }
    // Why the last call failed.
    const Failure& lastError() const { return m_error; }

  private:
    bool writeHeader();
    bool fail(const Failure& what);

    std::string m_path; // the spool's own name, where each new part starts
    AudioFormat m_format;
    std::unique_ptr<DiskFile> m_file;
    std::uint32_t m_limit = 0;
    std::uint32_t m_dataSize = 0;
    bool m_failed = false;
    bool m_moved = false;
    bool m_synced = false; // the file is on the device as it stands (the last flush was durable)
    Failure m_error;
};

// Writes a WAV file holding no samples, the same way copyTo writes: the recording when none
// could be spooled. Why it could not, or no failure.
Failure writeEmptyWav(const std::string& path, const AudioFormat& format);

// Renames the held file to the first free "<spoolPath>.<n><suffix>" (n from 1): how a full
// part, a recovered spool and one that cannot be recovered all get their names. False when no
// such name is free or the rename fails for another reason; file.lastError() says why.
bool renameToFreePart(DiskFile& file, const std::string& spoolPath, const std::string& suffix);

// Writes dataSize sample bytes of source, from offset from on, as a WAV in format beside
// spoolPath and names it, once complete, on the device and dated lastWritten, with the first
// free "<spoolPath>.<n>.wav", as a full part is named: how a file too long for one WAV is split.
// part then names it. Why it could not be written or named (and then nothing of it is left), or
// no failure.
Failure writePartFrom(DiskFile& source, std::uint64_t from, std::uint32_t dataSize,
                      const AudioFormat& format, const std::string& spoolPath,
                      std::time_t lastWritten, RecordingFile& part);

// The folder a path lies in, empty for a bare name (the current folder).
std::string folderOf(const std::string& path);

} // namespace dd
