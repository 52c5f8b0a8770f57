#include "platform/recorder/spool.h"

#include "platform/common/utf8_path.h"
#include "platform/common/wav.h"

#include <string>
#include <vector>

namespace dd {
namespace {

// A modest buffer keeps memory flat however long the recording.
constexpr std::size_t kCopyBuffer = 64 * 1024;
// Part numbers run from 1 to below this.
constexpr int kMaxPartNumber = 100000;

bool putHeader(DiskFile& file, const AudioFormat& format, std::uint32_t dataSize) {
    const auto header = makeWavHeader(format, dataSize);
    std::size_t written = 0;
    return file.writeAt(0, header.data(), header.size(), written);
}

// Puts into out, a new file, the header of a WAV in format and dataSize sample bytes read from
// source at from (none when source is null). Why it could not, or no failure.
Failure writeWavInto(DiskFile& out, const AudioFormat& format, std::uint32_t dataSize,
                     DiskFile* source, std::uint64_t from) {
    bool written = putHeader(out, format, dataSize);
    DiskFile::Copied copied = DiskFile::Copied::Unsupported;
    if (written && source != nullptr && dataSize > 0) {
        // In the kernel, as cp does: half the memory traffic of a copy through a buffer here.
        copied = out.copyRangeFrom(*source, from, kWavHeaderSize, dataSize);
        written = copied != DiskFile::Copied::Failed;
    }
    std::vector<std::uint8_t> buffer(
        source != nullptr && copied == DiskFile::Copied::Unsupported ? kCopyBuffer : 0);
    std::uint64_t at = 0;
    while (written && !buffer.empty() && at < dataSize) {
        const std::size_t chunk = dataSize - at < buffer.size() ? dataSize - at : buffer.size();
        std::size_t read = 0;
        if (!source->readAt(from + at, buffer.data(), chunk, read)) {
            return source->lastError();
        }
        if (read < chunk) {
            return Failure{FailureKind::RecordingCutShort};
        }
        std::size_t put = 0;
        written = out.writeAt(kWavHeaderSize + at, buffer.data(), chunk, put);
        at += chunk;
    }
    return written ? Failure{} : out.lastError();
}

// Writes a WAV of dataSize sample bytes, read from source after its header (none when source
// is null), under a temporary name beside path, and renames it onto path once it is complete;
// with ToDevice, on the device before it takes the name.
Failure writeWavBeside(const std::string& path, const AudioFormat& format, std::uint32_t dataSize,
                       DiskFile* source, Spool::Flush how) {
    DiskFile out;
    if (!out.createBeside(path)) {
        return out.lastError();
    }
    Failure why = writeWavInto(out, format, dataSize, source, kWavHeaderSize);
    // A durable file is on the device before it takes the name, so a power cut never leaves an
    // empty file under a recording's name.
    if (!why.failed() &&
        (!(how == Spool::Flush::ToSystem || out.sync()) || !out.rename(path, IfExists::Replace))) {
        why = out.lastError();
    }
    if (why.failed()) {
        out.remove();
        return why;
    }
    out.close();
    if (how == Spool::Flush::ToDevice) {
        syncFolder(folderOf(path));
    }
    return {};
}

} // namespace

std::string folderOf(const std::string& path) {
    return utf8Text(utf8Path(path).parent_path());
}

bool Spool::create(const std::string& path, const AudioFormat& format, std::uint32_t partLimit) {
    discard();
    m_format = format;
    m_path = path;
    const std::uint32_t most = maxWavDataSize(format);
    m_limit = partLimit == 0 || partLimit > most ? most : partLimit;
    m_limit -= m_limit % format.bytesPerFrame();
    m_error = {};
    auto file = std::make_unique<DiskFile>();
    switch (file->create(path)) {
    case DiskFile::Open::Ok:
        break;
    case DiskFile::Open::Busy:
        return fail(Failure{FailureKind::HeldByAnotherRecorder});
    case DiskFile::Open::Failed:
        return fail(file->lastError());
    }
    m_file = std::move(file);
    if (!writeHeader()) {
        const Failure why = m_error;
        discard();
        m_error = why;
        return false;
    }
    return true;
}

bool Spool::append(const std::uint8_t* data, std::size_t size) {
    if (!isOpen() || m_failed || m_moved || size > room()) {
        return false;
    }
    std::size_t written = 0;
    m_synced = false;
    // In 64 bits: the last frames of a full file lie past 4 GiB, where a 32-bit size_t wraps.
    if (m_file->writeAt(std::uint64_t{kWavHeaderSize} + m_dataSize, data, size, written)) {
        m_dataSize += static_cast<std::uint32_t>(size);
        return true;
    }
    // The disk refused part of the block. Bytes past the last whole frame that reached it are
    // cut off, so the file and its header agree again: a complete WAV of everything kept.
    m_failed = true;
    fail(m_file->lastError());
    m_dataSize += static_cast<std::uint32_t>(written);
    m_dataSize = dataSize();
    m_file->truncate(std::uint64_t{kWavHeaderSize} + m_dataSize);
    writeHeader();
    return false;
}

bool Spool::flush(Flush how) {
    if (!isOpen() || m_moved) {
        return false;
    }
    const bool durable = how == Flush::ToDevice;
    // A second sync with nothing appended since would only cost the disk a cache flush.
    if (durable && m_synced && !m_failed) {
        return true;
    }
    // Even after a failed append the header is rewritten: it then describes what was kept.
    const bool flushed =
        writeHeader() && (!durable || m_file->sync() || fail(m_file->lastError())) && !m_failed;
    m_synced = flushed && durable;
    return flushed;
}

bool renameToFreePart(DiskFile& file, const std::string& spoolPath, const std::string& suffix) {
    for (int n = 1; n < kMaxPartNumber; ++n) {
        if (file.rename(spoolPath + "." + std::to_string(n) + suffix, IfExists::Refuse)) {
            return true;
        }
        if (!file.alreadyExists()) {
            return false;
        }
    }
    return false;
}

Failure writePartFrom(DiskFile& source, std::uint64_t from, std::uint32_t dataSize,
                      const AudioFormat& format, const std::string& spoolPath,
                      std::time_t lastWritten, RecordingFile& part) {
    DiskFile out;
    if (!out.createBeside(spoolPath)) {
        return out.lastError();
    }
    // Complete, on the device and dated before it takes a part's name: whatever ends this
    // process, a part name holds a whole recording under the recording's time.
    Failure why = writeWavInto(out, format, dataSize, &source, from);
    if (!why.failed() && (!out.sync() || !out.setModificationTime(lastWritten) ||
                          !renameToFreePart(out, spoolPath, ".wav"))) {
        why = out.lastError();
    }
    if (why.failed()) {
        out.remove();
        return why;
    }
    part = RecordingFile{out.path(), lastWritten};
    out.close();
    syncFolder(folderOf(spoolPath));
    return {};
}

bool Spool::startNextPart(RecordingFile& finished, std::unique_ptr<DiskFile>& held) {
    if (!isOpen() || m_moved || m_failed || !flush(Flush::ToDevice)) {
        return false;
    }
    if (!renameToFreePart(*m_file, m_path, ".wav")) {
        return fail(m_file->lastError()); // still the spool: the recording keeps its file
    }
    finished.path = m_file->path();
    finished.lastWritten = m_file->modificationTime().value_or(std::time(nullptr));
    held = std::move(m_file);
    syncFolder(folderOf(m_path));

    m_dataSize = 0;
    m_synced = false;
    auto file = std::make_unique<DiskFile>();
    if (file->create(m_path) != DiskFile::Open::Ok) {
        m_failed = true;
        return fail(file->lastError().failed() ? file->lastError()
                                               : Failure{FailureKind::HeldByAnotherRecorder});
    }
    m_file = std::move(file);
    return writeHeader();
}

bool Spool::copyTo(const std::string& path) {
    if (!isOpen()) {
        const Failure why = writeEmptyWav(path, m_format);
        return !why.failed() || fail(why);
    }
    if (!m_moved) {
        flush(Flush::ToSystem);
    }
    // Once the recording has been moved to a name of its own it is on the device there; a
    // further copy is a working copy, not forced to the device too (a power cut may cost that
    // copy, never the recording), which saves a stop the wait for hundreds of megabytes.
    const Failure why = writeWavBeside(path, m_format, dataSize(), m_file.get(),
                                       m_moved ? Flush::ToSystem : Flush::ToDevice);
    return !why.failed() || fail(why);
}

bool Spool::moveTo(const std::string& path) {
    if (!isOpen() || m_moved) {
        return fail(Failure{FailureKind::NothingToRename});
    }
    // Durable first: after the rename this is the user's recording.
    flush(Flush::ToDevice);
    if (!m_file->rename(path, IfExists::Replace)) {
        return fail(m_file->lastError());
    }
    m_moved = true;
    const std::string to = folderOf(path);
    const std::string from = folderOf(m_path);
    syncFolder(to);
    if (from != to) {
        syncFolder(from);
    }
    return true;
}

void Spool::discard() {
    if (m_file && m_file->isOpen()) {
        if (m_moved) {
            m_file->close();
        } else {
            m_file->remove();
        }
    }
    m_file.reset();
    m_dataSize = 0;
    m_failed = false;
    m_synced = false;
    m_moved = false;
}

void Spool::keep() {
    if (isOpen() && !m_moved) {
        flush(Flush::ToDevice);
        m_file->close();
    }
    m_file.reset();
    discard();
}

bool Spool::writeHeader() {
    return putHeader(*m_file, m_format, dataSize()) || fail(m_file->lastError());
}

bool Spool::fail(const Failure& what) {
    m_error = what;
    return false;
}

Failure writeEmptyWav(const std::string& path, const AudioFormat& format) {
    return writeWavBeside(path, format, 0, nullptr, Spool::Flush::ToDevice);
}

} // namespace dd
