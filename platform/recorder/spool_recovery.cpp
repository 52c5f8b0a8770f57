#include "platform/recorder/spool_recovery.h"

#include "platform/common/utf8_path.h"
#include "platform/common/wav.h"
#include "platform/recorder/disk_file.h"
#include "platform/recorder/spool.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

namespace dd {
namespace {

// "<spool>.<digits>.wav": a part a recorder closed at the size limit, or a spool finished by an
// earlier recovery whose file the application did not get to rename.
bool isPartName(const std::string& name, const std::string& spoolName) {
    const std::string suffix = ".wav";
    if (name.size() <= spoolName.size() + 1 + suffix.size() ||
        name.compare(0, spoolName.size(), spoolName) != 0 || name[spoolName.size()] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const auto first = name.begin() + static_cast<std::ptrdiff_t>(spoolName.size() + 1);
    const auto last = name.end() - static_cast<std::ptrdiff_t>(suffix.size());
    return std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; });
}

// Orders part names by their numbers, as written, without reading the digits into a number
// (which any count of them could overflow): a shorter number is the smaller.
bool partBefore(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

enum class Outcome { Finished, Empty, Failed };

// Makes the held file a complete WAV of all the whole frames it holds, keeping its time. Frames
// past what one WAV can describe are not cut off: they go to new parts beside spoolPath
// (appended to parts, in order), as the recorder itself goes on in a new part when one is full.
Outcome finish(DiskFile& file, const std::string& spoolPath, std::time_t& lastWritten,
               std::vector<RecordingFile>& parts, Failure& error) {
    const auto time = file.modificationTime();
    const auto size = file.size();
    if (!time || !size) {
        error = file.lastError();
        return Outcome::Failed;
    }
    lastWritten = *time;
    if (*size == 0) {
        return Outcome::Empty; // created, and gone before its header: it holds nothing
    }
    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::size_t read = 0;
    if (!file.readAt(0, header.data(), header.size(), read)) {
        error = file.lastError();
        return Outcome::Failed;
    }
    // The recorder writes its header in one piece before any audio: a shorter file with
    // something in it is not one of its recordings, and is left as it is.
    const auto format =
        read == header.size() ? recorderHeaderFormat(header) : std::optional<AudioFormat>();
    if (!format) {
        error = Failure{FailureKind::NotARecording};
        return Outcome::Failed;
    }
    std::uint64_t data = *size - kWavHeaderSize;
    data -= data % format->bytesPerFrame();
    if (data == 0) {
        return Outcome::Empty;
    }
    // Its time names the recording, and any write changes it. The long part, handing what a
    // killed recorder left in the cache to the device, comes first, while the file is as the
    // recorder left it: a recovery killed meanwhile leaves the time for the next one to read.
    if (!file.sync()) {
        error = file.lastError();
        return Outcome::Failed;
    }
    const std::uint32_t most = maxWavDataSize(*format);
    for (std::uint64_t at = most; at < data; at += most) {
        RecordingFile part;
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(data - at, most));
        error =
            writePartFrom(file, kWavHeaderSize + at, length, *format, spoolPath, lastWritten, part);
        if (error.failed()) {
            return Outcome::Failed;
        }
        parts.push_back(std::move(part));
    }
    data = std::min<std::uint64_t>(data, most);
    const auto fixed = makeWavHeader(*format, static_cast<std::uint32_t>(data));
    if (*size == kWavHeaderSize + data && header == fixed) {
        return Outcome::Finished; // finished before (a recovery whose caller did not rename it)
    }
    // Between these writes and the time put back there are only the two calls.
    std::size_t written = 0;
    if ((*size != kWavHeaderSize + data && !file.truncate(kWavHeaderSize + data)) ||
        !file.writeAt(0, fixed.data(), fixed.size(), written) ||
        !file.setModificationTime(lastWritten) || !file.sync()) {
        error = file.lastError();
        return Outcome::Failed;
    }
    return Outcome::Finished;
}

// Renames the held file to the first free "<spool>.<n>.unrecovered"; its new path, or empty when
// it could not be renamed (file.lastError() says why).
std::string moveAside(DiskFile& file, const std::string& spoolPath) {
    return renameToFreePart(file, spoolPath, ".unrecovered") ? file.path() : std::string();
}

} // namespace

SpoolRecovery recoverAbandonedSpools(const std::string& spoolPath) {
    SpoolRecovery recovery;
    const std::filesystem::path spool = utf8Path(spoolPath);
    const std::string spoolName = utf8Text(spool.filename());
    const std::string folder = folderOf(spoolPath);

    // Parts in the order they were written, then the spool, the newest: recordings of the same
    // second keep that order below.
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path where =
        folder.empty() ? std::filesystem::path(".") : utf8Path(folder);
    for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = utf8Text(it->path().filename());
        if (isPartName(name, spoolName)) {
            candidates.push_back(utf8Text(spool.parent_path() / utf8Path(name)));
        }
    }
    std::sort(candidates.begin(), candidates.end(), partBefore);
    candidates.push_back(spoolPath);

    for (const std::string& path : candidates) {
        DiskFile file;
        switch (file.openExisting(path)) {
        case DiskFile::Open::Busy:
            continue; // a live recorder's
        case DiskFile::Open::Failed:
            if (path != spoolPath || std::filesystem::exists(utf8Path(path), error)) {
                recovery.errors.push_back(Unrecovered{path, file.lastError(), {}, {}});
            }
            continue;
        case DiskFile::Open::Ok:
            break;
        }
        RecordingFile found{path, 0};
        Unrecovered left{path, {}, {}, {}};
        std::vector<RecordingFile> split;
        switch (finish(file, spoolPath, found.lastWritten, split, left.why)) {
        case Outcome::Empty:
            file.remove();
            continue;
        case Outcome::Failed:
            if (path == spoolPath) {
                // Left where it is, the next recording would empty it: it moves aside, under a
                // name no later recovery takes for a part, and the line says where it went.
                left.movedTo = moveAside(file, spoolPath);
                if (left.movedTo.empty()) {
                    left.notMoved = file.lastError();
                }
            }
            recovery.errors.push_back(std::move(left));
            // Parts split off before the failure are whole recordings.
            recovery.recordings.insert(recovery.recordings.end(), split.begin(), split.end());
            continue;
        case Outcome::Finished:
            break;
        }
        // The spool's own name must be free for the next recording; the file moves to a part
        // name, which a later recovery also finds should the caller fail to rename it.
        if (path == spoolPath) {
            if (renameToFreePart(file, spoolPath, ".wav")) {
                found.path = file.path();
            } else {
                recovery.errors.push_back(Unrecovered{path, file.lastError(), {}, {}});
            }
        }
        if (found.path != spoolPath) {
            recovery.recordings.push_back(found);
        }
        recovery.recordings.insert(recovery.recordings.end(), split.begin(), split.end());
    }
    if (!recovery.recordings.empty()) {
        syncFolder(folder);
    }
    std::stable_sort(recovery.recordings.begin(), recovery.recordings.end(),
                     [](const RecordingFile& a, const RecordingFile& b) {
                         return a.lastWritten < b.lastWritten;
                     });
    return recovery;
}

} // namespace dd
