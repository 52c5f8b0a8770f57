#include "platform/services/sound_player.h"
#include "platform/common/log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/common/wav.h"
#include "platform/services/read_only_file.h"
#include "platform/services/sound_output.h"

namespace dd {

// Where a worker's samples come from. Used by that worker alone.
class SoundSamples {
  public:
    virtual ~SoundSamples() = default;
    // Bytes of samples, whole frames.
    virtual std::uint64_t length() const = 0;
    // Copies up to out.size() bytes from `at` bytes into the samples; fewer only at their end,
    // or where a file turns out shorter than its header said.
    virtual std::size_t read(std::uint64_t at, std::span<std::uint8_t> out) = 0;
};

namespace {

using std::chrono::microseconds;

// A worker checks for a stop between chunks, so this bounds how long a stop takes to be heard.
constexpr microseconds kChunkDuration{20'000};
// Chunks fetched from the samples at once: a third of a second, so a file is read in a few
// large reads a second rather than fifty small ones.
constexpr std::size_t kChunksPerBlock = 16;
// The first bytes of a file read to judge its header: the recorder's header takes 44 of them;
// the rest is the start of the sound.
constexpr std::uint64_t kHeadBytes = 64 * 1024;

void report(const std::string& why) {
    logLine(std::string("playback: ") + why);
}

std::size_t chunkSize(const AudioFormat& format) {
    const auto frames = static_cast<std::size_t>(
        std::max<std::int64_t>(1, format.sampleRate * kChunkDuration.count() / 1'000'000));
    return frames * static_cast<std::size_t>(format.bytesPerFrame());
}

// Samples read from an open file as they are needed. The first bytes, which the caller read to
// judge the header, serve the start of the sound without another trip to the disk.
class FileSamples : public SoundSamples {
  public:
    FileSamples(std::unique_ptr<ReadOnlyFile> file, std::vector<std::uint8_t> head,
                const WavSound& sound)
        : m_file(std::move(file)), m_head(std::move(head)), m_offset(sound.dataOffset),
          m_length(sound.dataLength) {}

    std::uint64_t length() const override { return m_length; }

    std::size_t read(std::uint64_t at, std::span<std::uint8_t> out) override {
        const std::uint64_t want =
            std::min<std::uint64_t>(out.size(), m_length - std::min(at, m_length));
        std::size_t done = 0;
        // From the head while the samples asked for lie in it.
        const std::uint64_t position = m_offset + at;
        if (position < m_head.size()) {
            done =
                static_cast<std::size_t>(std::min<std::uint64_t>(want, m_head.size() - position));
            std::copy_n(m_head.begin() + static_cast<std::ptrdiff_t>(position), done, out.begin());
        }
        if (done < want) {
            done += m_file->readAt(position + done,
                                   out.subspan(done, static_cast<std::size_t>(want) - done));
        }
        return done;
    }

  private:
    std::unique_ptr<ReadOnlyFile> m_file;
    std::vector<std::uint8_t> m_head;
    std::uint64_t m_offset = 0;
    std::uint64_t m_length = 0;
};

// what and the failure go to the log; the failure goes to the owner's failure handler.
using Failed = std::function<void(const std::string& what, const Failure& why)>;

void feed(std::stop_token stop, const AudioFormat& format, SoundSamples& samples,
          const Failed& failed) {
    const auto [output, why] = openSoundOutput(format, stop);
    if (!output) {
        // A stop while the device opened is no fault.
        if (!stop.stop_requested()) {
            failed("no sound output", why);
        }
        return;
    }
    const std::size_t chunk = chunkSize(format);
    const auto frame = static_cast<std::size_t>(format.bytesPerFrame());
    // Samples are fetched a block at a time, well ahead of the device, and written a chunk at
    // a time, so that a stop is heard within a chunk.
    std::vector<std::uint8_t> block(chunk * kChunksPerBlock);
    std::uint64_t at = 0;
    while (at < samples.length()) {
        const std::size_t got = samples.read(at, block) / frame * frame;
        if (got == 0) {
            report("the sound file ended before its samples did");
            break;
        }
        const std::span<const std::uint8_t> fetched(block.data(), got);
        for (std::size_t from = 0; from < got; from += chunk) {
            if (stop.stop_requested()) {
                return;
            }
            if (!output->write(fetched.subspan(from, std::min(chunk, got - from)))) {
                if (!stop.stop_requested()) {
                    failed("the sound output failed", output->lastError());
                }
                return;
            }
        }
        at += got;
    }
    // The end of the sound is a drain, asked for straight after the last write: the device then
    // plays the last samples as they are, with nothing in between. A stop cuts it short.
    if (!stop.stop_requested() && !output->drain() && !stop.stop_requested()) {
        failed("the end of the sound was not played", output->lastError());
    }
    // Leaving destroys the output, which releases the device and cuts anything still queued.
}

} // namespace

SoundPlayer::~SoundPlayer() {
    stopAllAndWait();
}

Failure SoundPlayer::playFile(const std::string& path) {
    // Opened here rather than by the worker: the sound is the file as it is at the call, even if
    // its name is deleted or reused before the worker gets going.
    std::unique_ptr<ReadOnlyFile> file = openReadOnlyFile(path);
    if (!file) {
        return failureOf(FailureKind::FileUnreadable, "cannot open " + path);
    }
    try {
        std::vector<std::uint8_t> head(
            static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, file->size())));
        head.resize(file->readAt(0, head));
        const std::optional<WavSound> wav = readWavHeader(head, file->size());
        if (!wav) {
            return failureOf(FailureKind::NoPlayableSound, "no playable WAV sound in " + path);
        }
        if (!start(wav->format,
                   std::make_unique<FileSamples>(std::move(file), std::move(head), *wav))) {
            return failureOf(FailureKind::OutputUnavailable, "no thread to play a sound on");
        }
        return {};
    } catch (const std::exception& failure) {
        report(std::string("cannot start a sound: ") + failure.what());
        return failureOf(FailureKind::OutputUnavailable,
                         std::string("cannot start a sound: ") + failure.what());
    }
}

bool SoundPlayer::start(const AudioFormat& format, std::unique_ptr<SoundSamples> samples) {
    reapFinished();
    try {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread([finished, format, samples = std::move(samples),
                             onFailure = m_onFailure](std::stop_token stop) {
            const Failed failed = [&onFailure](const std::string& what, const Failure& why) {
                report(what + ": " + logText(why));
                if (onFailure && *onFailure) {
                    (*onFailure)(why);
                }
            };
            try {
                feed(stop, format, *samples, failed);
            } catch (const std::exception& failure) {
                failed("the sound stopped", failureOf(FailureKind::OutputBroke, failure.what()));
            }
            finished->store(true);
        });
        m_workers.push_back(Worker{std::move(finished), std::move(thread)});
    } catch (const std::exception& failure) {
        // No memory, or no thread to be had: nothing plays.
        report(std::string("cannot start a sound: ") + failure.what());
        return false;
    }
    return true;
}

void SoundPlayer::setFailureHandler(std::function<void(const Failure& why)> handler) {
    m_onFailure = std::make_shared<const std::function<void(const Failure&)>>(std::move(handler));
}

void SoundPlayer::stopAll() {
    for (Worker& worker : m_workers) {
        worker.thread.request_stop();
    }
    reapFinished();
}

void SoundPlayer::stopAllAndWait() {
    for (Worker& worker : m_workers) {
        worker.thread.request_stop();
    }
    // Destroying a jthread joins it.
    m_workers.clear();
}

std::size_t SoundPlayer::activeWorkers() {
    reapFinished();
    return m_workers.size();
}

void SoundPlayer::reapFinished() {
    std::erase_if(m_workers, [](const Worker& worker) { return worker.finished->load(); });
}

} // namespace dd
