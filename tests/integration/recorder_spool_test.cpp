// The way from the audio thread to the disk: the hand-over queue, the writer thread and the
// spool file, which must be a complete WAV whenever it has been flushed; the start-up recovery
// of spools whose recorder is gone; and the watch for audio lost on the way in.
#include "platform/common/wav.h"
#include "platform/recorder/loss_watch.h"
#include "platform/recorder/pages.h"
#include "platform/recorder/recording_status.h"
#include "platform/recorder/ring_buffer.h"
#include "platform/recorder/spool.h"
#include "platform/recorder/spool_recovery.h"
#include "platform/recorder/spool_writer.h"
#include "tests/support/killed_at_syscall.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <ostream>
#include <thread>
#include <vector>

namespace dd {
namespace {

std::vector<std::uint8_t> counting(std::size_t size, std::size_t from = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((from + i) * 7 + (from + i) / 251);
    }
    return bytes;
}

std::vector<std::uint8_t> takeAll(RingBuffer& ring) {
    std::vector<std::uint8_t> out;
    for (auto block = ring.peek(); !block.empty(); block = ring.peek()) {
        out.insert(out.end(), block.begin(), block.end());
        ring.consume(block.size());
    }
    return out;
}

TEST(RingBuffer, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
    RingBuffer ring(16);
    ASSERT_EQ(ring.capacity(), 16u);
    const auto first = counting(12);
    ASSERT_TRUE(ring.push(first.data(), first.size()));
    EXPECT_EQ(takeAll(ring), first);

    // Positions are now at 12: this block wraps.
    const auto wrapping = counting(10, 100);
    ASSERT_TRUE(ring.push(wrapping.data(), wrapping.size()));
    const auto tooBig = counting(7, 200);
    EXPECT_FALSE(ring.push(tooBig.data(), tooBig.size())) << "6 bytes free, 7 pushed";
    const auto fits = counting(6, 300);
    EXPECT_TRUE(ring.push(fits.data(), fits.size()));

    std::vector<std::uint8_t> expected(wrapping);
    expected.insert(expected.end(), fits.begin(), fits.end());
    EXPECT_EQ(takeAll(ring), expected) << "the refused block must leave no trace";
}

// The consumer takes odd pieces, so that pages given back are often ones it finished in an
// earlier call; were one given back while it still held unconsumed bytes, or while the producer
// could write into it, bytes would arrive zeroed.
TEST(RingBuffer, HandsBytesBetweenTwoThreadsUnchanged) {
    struct Case {
        std::size_t capacity;
        ConsumedPages consumed;
    };
    const Case cases[] = {{4096, ConsumedPages::Keep},
                          {3 * pageSize() + 1000, ConsumedPages::GiveBack}};
    const auto sent = counting(8 * 1024 * 1024);
    for (const Case& c : cases) {
        RingBuffer ring(c.capacity, c.consumed);
        std::thread producer([&] {
            for (std::size_t at = 0; at < sent.size();) {
                const std::size_t size = std::min<std::size_t>(1000, sent.size() - at);
                if (ring.push(sent.data() + at, size)) {
                    at += size;
                } else {
                    std::this_thread::yield();
                }
            }
        });
        std::vector<std::uint8_t> received;
        received.reserve(sent.size());
        while (received.size() < sent.size()) {
            const auto block = ring.peek().first(std::min<std::size_t>(ring.peek().size(), 777));
            received.insert(received.end(), block.begin(), block.end());
            ring.consume(block.size());
        }
        producer.join();
        EXPECT_TRUE(received == sent) << "capacity " << c.capacity;
    }
}

// Pages of the ring the system holds in memory, by mincore.
std::size_t residentPages(const std::uint8_t* start, std::size_t bytes) {
    std::vector<unsigned char> pages(bytes / pageSize());
    if (mincore(const_cast<std::uint8_t*>(start), bytes, pages.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
        return 0;
    }
    return static_cast<std::size_t>(
        std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }));
}

// A burst that filled the queue leaves nothing resident once it has been consumed, on the first
// lap and across the wrap.
TEST(RingBuffer, GivesThePagesItHasConsumedBackToTheSystem) {
    const std::size_t page = pageSize();
    const std::size_t capacity = 64 * page;
    RingBuffer ring(capacity, ConsumedPages::GiveBack);
    const std::uint8_t* const start = ring.peek().data();
    EXPECT_EQ(residentPages(start, capacity), 0u) << "untouched memory is not resident";
    std::size_t from = 0;
    for (const std::size_t burst : {capacity - page, capacity / 2 + 1234}) {
        const auto sent = counting(burst, from);
        for (std::size_t at = 0; at < burst; at += 1000) {
            ASSERT_TRUE(ring.push(sent.data() + at, std::min<std::size_t>(1000, burst - at)));
        }
        EXPECT_GE(residentPages(start, capacity), burst / page);
        std::vector<std::uint8_t> received;
        for (auto block = ring.peek(); !block.empty(); block = ring.peek()) {
            block = block.first(std::min<std::size_t>(block.size(), 777));
            received.insert(received.end(), block.begin(), block.end());
            ring.consume(block.size());
        }
        EXPECT_TRUE(received == sent) << "burst of " << burst;
        // Only the page the next push goes into, where the burst ended inside one, stays.
        EXPECT_LE(residentPages(start, capacity), 1u) << "after a burst of " << burst;
        from += burst;
    }
}

TEST(RingBuffer, HoldsExactlyItsCapacityRoundAfterRound) {
    // Ten bytes is no power of two: positions wrap at the capacity and at twice it, many times.
    RingBuffer ring(10);
    ASSERT_EQ(ring.capacity(), 10u);
    std::size_t from = 0;
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = 1 + static_cast<std::size_t>(round) % 7;
        const auto block = counting(size, from);
        ASSERT_TRUE(ring.push(block.data(), block.size())) << "round " << round;
        const std::size_t free = ring.capacity() - ring.queued();
        const auto over = counting(free + 1, 1000);
        ASSERT_FALSE(ring.push(over.data(), over.size())) << "round " << round;
        const auto fill = counting(free, from + size);
        ASSERT_TRUE(ring.push(fill.data(), fill.size())) << "round " << round;
        ASSERT_EQ(ring.queued(), ring.capacity());
        auto expected = block;
        expected.insert(expected.end(), fill.begin(), fill.end());
        ASSERT_EQ(takeAll(ring), expected) << "round " << round;
        from += size + free;
    }
}

TEST(Spool, IsACompleteWavOnDiskAfterEachFlushAndCopiesByteForByte) {
    test::TempDir dir;
    Spool spool;
    ASSERT_TRUE(spool.create(dir.file("take.wav.part"), AudioFormat{2, 44100, 16}));
    const std::array<std::uint8_t, 8> samples{1, 2, 3, 4, 0xfd, 0xfe, 0xff, 0x80};
    ASSERT_TRUE(spool.append(samples.data(), samples.size()));
    ASSERT_TRUE(spool.flush(Spool::Flush::ToSystem));

    // Written out by hand: 2 channels, 44100 Hz, 16 bits, 8 bytes of samples.
    const std::vector<std::uint8_t> expected{
        'R', 'I', 'F', 'F', 44, 0, 0,    0,    'W', 'A', 'V',  'E',  'f',  'm',  't',  ' ', 16, 0,
        0,   0,   1,   0,   2,  0, 0x44, 0xac, 0,   0,   0x10, 0xb1, 0x02, 0,    4,    0,   16, 0,
        'd', 'a', 't', 'a', 8,  0, 0,    0,    1,   2,   3,    4,    0xfd, 0xfe, 0xff, 0x80};
    EXPECT_EQ(test::readFileBytes(dir.file("take.wav.part")), expected);

    ASSERT_TRUE(spool.copyTo(dir.file("copy.wav")));
    EXPECT_EQ(test::readFileBytes(dir.file("copy.wav")), expected);

    // More audio after a flush: the header follows.
    ASSERT_TRUE(spool.append(samples.data(), 4));
    ASSERT_TRUE(spool.flush(Spool::Flush::ToDevice));
    const auto reread = test::readWav(dir.file("take.wav.part"));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->riffSize, 12u + 36u);
    EXPECT_EQ(reread->dataSize, 12u);
    EXPECT_EQ(reread->samples.size(), 12u);

    spool.discard();
    EXPECT_FALSE(std::filesystem::exists(dir.file("take.wav.part")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("copy.wav"))) << "a saved copy is not the spool";
}

TEST(Spool, CannotBeCreatedUnderARegularFile) {
    test::TempDir dir;
    ASSERT_TRUE(test::writeTextFile(dir.file("plain"), "not a directory"));
    Spool spool;
    EXPECT_FALSE(spool.create(dir.file("plain/take.wav.part"), AudioFormat{}));
    EXPECT_FALSE(spool.isOpen());
    EXPECT_EQ(spool.lastError(),
              systemFailure(std::error_code(ENOTDIR, std::generic_category()).message()));
    EXPECT_EQ(test::readTextFile(dir.file("plain")), "not a directory");
}

TEST(SpoolWriter, FinishLeavesEverythingPushedBeforeItInTheSpool) {
    test::TempDir dir;
    Spool spool;
    ASSERT_TRUE(spool.create(dir.file("take.wav.part"), AudioFormat{1, 8000, 8}));
    const auto sent = counting(3 * 1024 * 1024);
    RecordingStatus status;
    // Room for all of it in the queue: nothing may be dropped.
    SpoolWriter writer(spool, status, sent.size(), 0);
    std::thread audio([&] {
        for (std::size_t at = 0; at < sent.size(); at += 800) {
            writer.push(sent.data() + at, std::min<std::size_t>(800, sent.size() - at));
        }
    });
    audio.join();
    writer.finish();

    EXPECT_EQ(writer.droppedBytes(), 0u);
    const auto wav = test::readWav(dir.file("take.wav.part"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->dataSize, sent.size());
    EXPECT_TRUE(wav->samples == sent);
}

TEST(SpoolWriter, KeepsUpWithAudioArrivingFasterThanItFlushes) {
    // A second's worth of flush interval would see this queue overflow four times over: the
    // writer must not wait for its flush while the queue fills. The pace leaves it a fifth of a
    // second or more from the push that wakes it (an eighth full) to full to wake and write.
    test::TempDir dir;
    Spool spool;
    ASSERT_TRUE(spool.create(dir.file("take.wav.part"), AudioFormat{1, 8000, 8}));
    const auto sent = counting(4 * 1024 * 1024);
    RecordingStatus status;
    SpoolWriter writer(spool, status, 1024 * 1024, 0);
    std::thread audio([&] {
        for (std::size_t at = 0; at < sent.size(); at += 4096) {
            writer.push(sent.data() + at, std::min<std::size_t>(4096, sent.size() - at));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    audio.join();
    writer.finish();

    EXPECT_EQ(writer.droppedBytes(), 0u);
    const auto wav = test::readWav(dir.file("take.wav.part"));
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->samples == sent);
}

TEST(SpoolWriter, CountsWhatTheQueueCannotHold) {
    test::TempDir dir;
    Spool spool;
    ASSERT_TRUE(spool.create(dir.file("take.wav.part"), AudioFormat{1, 8000, 8}));
    RecordingStatus status;
    SpoolWriter writer(spool, status, 1024, 0);
    const auto block = counting(4096);
    writer.push(block.data(), block.size()); // larger than the whole queue
    writer.finish();
    EXPECT_EQ(writer.droppedBytes(), block.size());
    EXPECT_EQ(spool.dataSize(), 0u);
}

// The writer flushes each delivery of audio without being asked to finish: at its end when the
// source marks it with an empty block, else from its first block; and a delivery that comes
// within a second of the last flush waits for the next one, but still comes, even when it filled
// the queue past half and was written early.
struct DeliveryCase {
    const char* name;
    bool marked;
    std::size_t deliveryBytes;
    std::size_t queueBytes;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}

class SpoolWriterDeliveries : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(SpoolWriterDeliveries, EachReachesTheSpoolOnDiskWithoutAFinish) {
    const DeliveryCase& c = GetParam();
    test::TempDir dir;
    Spool spool;
    const std::string path = dir.file("take.wav.part");
    ASSERT_TRUE(spool.create(path, AudioFormat{1, 8000, 8}));
    RecordingStatus status;
    SpoolWriter writer(spool, status, c.queueBytes, 0);
    const auto sent = counting(2 * c.deliveryBytes);
    const auto deliver = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 800) {
            writer.push(sent.data() + at, std::min<std::size_t>(800, to - at));
        }
        if (c.marked) {
            writer.push(nullptr, 0);
        }
    };
    const auto onDisk = [&](std::size_t size) {
        for (int i = 0; i < 500; ++i) {
            const auto wav = test::readWav(path);
            if (wav && wav->dataSize == size && wav->fileSize == size + 44) {
                return std::vector<std::uint8_t>(wav->samples);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::vector<std::uint8_t>{};
    };
    if (c.marked) {
        writer.push(nullptr, 0); // the empty delivery a source sends before its first
    }
    deliver(0, c.deliveryBytes);
    const auto first = onDisk(c.deliveryBytes);
    ASSERT_EQ(first.size(), c.deliveryBytes) << "the first delivery never reached the header";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), sent.begin()));
    deliver(c.deliveryBytes, sent.size());
    EXPECT_TRUE(onDisk(sent.size()) == sent) << "the second delivery never reached the spool";
    writer.finish();
    EXPECT_EQ(writer.droppedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SpoolWriterDeliveries,
    ::testing::Values(DeliveryCase{"Marked", true, 8000, 64 * 1024},
                      DeliveryCase{"Unmarked", false, 8000, 64 * 1024},
                      DeliveryCase{"MarkedPastHalfTheQueue", true, 12000, 16 * 1024},
                      DeliveryCase{"UnmarkedPastHalfTheQueue", false, 12000, 16 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// What a kill would lose at any moment stays under a quarter of a second, while deliveries come
// at real time and after they stop: the audio the source has captured and the spool file does
// not hold yet, whether the sound server still holds it (until the next delivery) or the writer
// has not written it. And the last delivery does not wait unwritten for the flush, a second
// later, but is written within the same quarter second. The sources: a server handing over a
// fragment (a fifth or a tenth of a second) at a time, one handing over each 10 ms period as a
// pipe source or PulseAudio's does (stopping, once, a tenth of a second after a write, so that
// what came since waits for the writer's own look), and winmm's 100 ms buffers, which are not
// marked.
using namespace std::chrono_literals;

struct PaceCase {
    const char* name;
    std::chrono::milliseconds every;
    std::chrono::milliseconds length;
    bool marked;
};

void PrintTo(const PaceCase& c, std::ostream* out) {
    *out << c.name;
}

class SpoolWriterAtRealTime : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SpoolWriterAtRealTime, AKillWouldLoseAtMostAQuarterSecondNorLeaveTheLastDeliveryWaiting) {
    using Clock = std::chrono::steady_clock;
    constexpr double kMostSecondsLost = 0.25; // as the kill and server-death tests allow
    constexpr std::uint64_t kBytesPerSecond = 8000;
    const PaceCase& c = GetParam();
    test::TempDir dir;
    Spool spool;
    const std::string path = dir.file("take.wav.part");
    ASSERT_TRUE(spool.create(path, AudioFormat{1, 8000, 8}));
    RecordingStatus status;
    SpoolWriter writer(spool, status, kBytesPerSecond * 10, 0);
    const auto sent = counting(kBytesPerSecond * c.length.count() / 1000);
    const std::size_t perDelivery = kBytesPerSecond * c.every.count() / 1000;

    // What the audio thread has handed over, and when it last did: the source has captured the
    // rest since then, and the server holds it.
    std::mutex mutex;
    std::uint64_t pushed = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastPush = start;
    std::thread audio([&] {
        for (std::size_t at = 0, k = 1; at < sent.size(); ++k) {
            std::this_thread::sleep_until(start + k * c.every);
            const std::size_t end = std::min(sent.size(), at + perDelivery);
            for (; at < end; at += std::min<std::size_t>(80, end - at)) {
                writer.push(sent.data() + at, std::min<std::size_t>(80, end - at));
            }
            if (c.marked) {
                writer.push(nullptr, 0);
            }
            std::lock_guard lock(mutex);
            pushed = end;
            lastPush = Clock::now();
        }
    });

    double worstLoss = 0;      // seconds of audio a kill would have lost
    double longestWaiting = 0; // seconds the end of the take waited unwritten after its delivery
    std::uint64_t written = 0;
    const auto deadline = start + std::chrono::seconds(10);
    for (;;) {
        std::uint64_t handed = 0;
        Clock::time_point last;
        {
            std::lock_guard lock(mutex);
            handed = pushed;
            last = lastPush;
        }
        // Read after what was handed over, so that a late look only makes the loss look smaller.
        const auto now = Clock::now();
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        written = !error && size > 44 ? size - 44 : 0;
        const bool allHanded = handed == sent.size();
        const double sinceLast = std::chrono::duration<double>(now - last).count();
        const double held =
            allHanded ? 0 : std::min(sinceLast, std::chrono::duration<double>(c.every).count());
        const double lost =
            held + (static_cast<double>(handed) - static_cast<double>(written)) / kBytesPerSecond;
        worstLoss = std::max(worstLoss, lost);
        if (allHanded && written < sent.size()) {
            longestWaiting = std::max(longestWaiting, sinceLast);
        }
        if ((allHanded && written == sent.size()) || now >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    audio.join();
    EXPECT_EQ(written, sent.size()) << "the end of the take never reached the spool file";
    EXPECT_LE(worstLoss, kMostSecondsLost);
    EXPECT_LE(longestWaiting, kMostSecondsLost);
    std::printf("%s: a kill would have lost %.3f s at most; the end waited %.3f s\n", c.name,
                worstLoss, longestWaiting);
    writer.finish();
    const auto wav = test::readWav(path);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->samples == sent);
    EXPECT_EQ(writer.droppedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, SpoolWriterAtRealTime,
                         ::testing::Values(PaceCase{"FifthOfASecondFragments", 200ms, 1200ms, true},
                                           PaceCase{"TenthOfASecondFragments", 100ms, 1200ms, true},
                                           PaceCase{"TenMillisecondPeriods", 10ms, 1200ms, true},
                                           PaceCase{"TenMillisecondPeriodsEndingBetweenWrites",
                                                    10ms, 110ms, true},
                                           PaceCase{"UnmarkedBuffers", 100ms, 1200ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PartLimitCase {
    AudioFormat format;
    std::uint32_t asked;
    std::uint32_t room; // what a new spool can take
};

// The header's 32-bit RIFF size is data size + 36: the default limit is the most whole frames
// that keeps it within 32 bits, and a chosen limit is cut to whole frames.
TEST(Spool, TakesWholeFramesUpToItsPartLimit) {
    const PartLimitCase cases[] = {
        {{2, 44100, 16}, 0, 0xFFFFFFFFu - 36 - (0xFFFFFFFFu - 36) % 4}, // 4294967256
        {{1, 8000, 8}, 0, 0xFFFFFFFFu - 36},
        {{2, 22050, 8}, 0, 0xFFFFFFFFu - 37},
        {{2, 44100, 16}, 1001, 1000},
        {{1, 8000, 16}, 7, 6},
    };
    test::TempDir dir;
    for (const PartLimitCase& c : cases) {
        Spool spool;
        ASSERT_TRUE(spool.create(dir.file("take.wav.part"), c.format, c.asked));
        EXPECT_EQ(spool.room(), c.room)
            << c.format.channels << " ch " << c.format.bitsPerSample << " bits, asked " << c.asked;
        if (c.asked != 0) {
            const auto full = counting(c.room);
            ASSERT_TRUE(spool.append(full.data(), full.size()));
            EXPECT_EQ(spool.room(), 0u);
            const std::uint8_t more[4] = {};
            EXPECT_FALSE(spool.append(more, c.format.bytesPerFrame())) << "past the limit";
        }
    }
}

// Files as a recorder that died would leave them, made by hand.
struct LeftFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::time_t modified;
};

struct Recovered {
    std::string name;
    std::size_t from;        // index of the left file whose samples it holds
    std::uint32_t dataBytes; // whole frames kept
};

struct RecoveryCase {
    const char* name;
    std::vector<LeftFile> left;
    std::vector<Recovered> recovered; // oldest first
    std::vector<std::string> untouched;
    std::vector<std::string> deleted;
    bool reportsError;
    // Left files that could not be recovered and moved aside: name, then new name.
    std::vector<std::pair<std::string, std::string>> movedAside = {};
    // Left files the start-up message names as not this program's recordings, in its order.
    std::vector<std::string> notRecordings = {};
};

constexpr const char* kSpool = "录音.wav.part";

std::vector<std::uint8_t> leftSpool(const AudioFormat& format, std::uint32_t headerSays,
                                    std::size_t sampleBytes, std::size_t seed) {
    const auto header = makeWavHeader(format, headerSays);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    const auto samples = counting(sampleBytes, seed);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    return bytes;
}

void PrintTo(const RecoveryCase& c, std::ostream* out) {
    *out << c.name;
}

class SpoolRecoveryCases : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(SpoolRecoveryCases, FinishesWhatADeadRecorderLeftAndNothingElse) {
    const RecoveryCase& c = GetParam();
    test::TempDir dir;
    for (const LeftFile& file : c.left) {
        {
            std::ofstream out(dir.file(file.name), std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.bytes.data()),
                      static_cast<std::streamsize>(file.bytes.size()));
        }
        const timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(file.name).c_str(), times, 0), 0);
    }

    const SpoolRecovery recovery = recoverAbandonedSpools(dir.file(kSpool));

    ASSERT_EQ(recovery.recordings.size(), c.recovered.size());
    for (std::size_t i = 0; i < c.recovered.size(); ++i) {
        const Recovered& expected = c.recovered[i];
        const LeftFile& source = c.left[expected.from];
        const RecordingFile& got = recovery.recordings[i];
        EXPECT_EQ(got.path, dir.file(expected.name));
        EXPECT_EQ(got.lastWritten, source.modified);
        const auto wav = test::readWav(got.path);
        ASSERT_TRUE(wav) << got.path;
        EXPECT_EQ(wav->dataSize, expected.dataBytes);
        EXPECT_EQ(wav->riffSize, expected.dataBytes + 36);
        EXPECT_EQ(wav->fileSize, expected.dataBytes + 44u) << "a cut frame must go";
        const auto bytes = test::readFileBytes(got.path);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(
            std::equal(source.bytes.begin() + 8, source.bytes.begin() + 40, bytes->begin() + 8))
            << "the format stays";
        EXPECT_TRUE(
            std::equal(wav->samples.begin(), wav->samples.end(), source.bytes.begin() + 44));
        struct stat status {};
        ASSERT_EQ(stat(got.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, source.modified) << "its time names it: it must stay";
    }
    for (const std::string& name : c.untouched) {
        const auto it = std::find_if(c.left.begin(), c.left.end(),
                                     [&](const LeftFile& f) { return f.name == name; });
        ASSERT_NE(it, c.left.end());
        EXPECT_EQ(test::readFileBytes(dir.file(name)), it->bytes) << name;
    }
    for (const std::string& name : c.deleted) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
    for (const auto& [name, aside] : c.movedAside) {
        const auto it = std::find_if(c.left.begin(), c.left.end(),
                                     [&](const LeftFile& f) { return f.name == name; });
        ASSERT_NE(it, c.left.end());
        EXPECT_EQ(test::readFileBytes(dir.file(aside)), it->bytes) << name << " kept as " << aside;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name << " was not moved aside";
        ASSERT_EQ(recovery.errors.size(), 1u);
        EXPECT_EQ(recovery.errors[0].movedTo, dir.file(aside)) << "it names where it went";
    }
    std::vector<std::string> notRecordings;
    for (const Unrecovered& error : recovery.errors) {
        if (error.why == Failure{FailureKind::NotARecording}) {
            notRecordings.push_back(error.path);
        }
    }
    std::vector<std::string> expectedNotRecordings;
    for (const std::string& name : c.notRecordings) {
        expectedNotRecordings.push_back(dir.file(name));
    }
    EXPECT_EQ(notRecordings, expectedNotRecordings);
    EXPECT_EQ(!recovery.errors.empty(), c.reportsError);
}

const AudioFormat kStereo16{2, 44100, 16};
const AudioFormat kStereo8{2, 22050, 8};
const std::string kPart1 = std::string(kSpool) + ".1.wav";
const std::string kPart2 = std::string(kSpool) + ".2.wav";

INSTANTIATE_TEST_SUITE_P(
    Recovery, SpoolRecoveryCases,
    ::testing::Values(
        RecoveryCase{"CutMidFrameHeaderNeverUpdated",
                     {{kSpool, leftSpool(kStereo16, 0, 40 + 3, 1), 1600000000}},
                     {{kPart1, 0, 40}},
                     {},
                     {kSpool},
                     false},
        RecoveryCase{"HeaderClaimsMoreThanThereIs",
                     {{kSpool, leftSpool(kStereo8, 1000000, 10, 2), 1600000000}},
                     {{kPart1, 0, 10}},
                     {},
                     {kSpool},
                     false},
        RecoveryCase{"NoAudioIsDeleted",
                     {{kSpool, leftSpool(kStereo16, 0, 0, 0), 1600000000}},
                     {},
                     {},
                     {kSpool},
                     false},
        // Created and never written: nothing in it to lose.
        RecoveryCase{"EmptyFilesAreDeleted",
                     {{kSpool, {}, 1600000000}, {kPart1, {}, 1600000000}},
                     {},
                     {},
                     {kSpool, kPart1},
                     false},
        // The recorder writes its 44-byte header in one piece: anything shorter with something
        // in it is not its file, and is neither deleted nor changed.
        RecoveryCase{"OneByteIsSomeoneElsesAndMovedAside",
                     {{kSpool, {'x'}, 1600000000}},
                     {},
                     {},
                     {},
                     true,
                     {{kSpool, kSpool + std::string(".1.unrecovered")}},
                     {kSpool}},
        RecoveryCase{"AHeaderOneByteShortIsMovedAside",
                     {{kSpool,
                       [] {
                           auto bytes = leftSpool(kStereo16, 0, 0, 0);
                           bytes.pop_back();
                           return bytes;
                       }(),
                       1600000000}},
                     {},
                     {},
                     {},
                     true,
                     {{kSpool, kSpool + std::string(".1.unrecovered")}},
                     {kSpool}},
        RecoveryCase{"ShortAndForeignPartsStayAndAreNamed",
                     {{kPart1, std::vector<std::uint8_t>(20, 0), 1600000000},
                      {kPart2, std::vector<std::uint8_t>(100, 'x'), 1600000000}},
                     {},
                     {kPart1, kPart2},
                     {},
                     true,
                     {},
                     {kPart1, kPart2}},
        RecoveryCase{"SomeoneElsesFileIsMovedAsideUnchanged",
                     {{kSpool, std::vector<std::uint8_t>(100, 'x'), 1600000000},
                      {kSpool + std::string(".1.unrecovered"), {'y'}, 1600000000}},
                     {},
                     {kSpool + std::string(".1.unrecovered")},
                     {},
                     true,
                     {{kSpool, kSpool + std::string(".2.unrecovered")}},
                     {kSpool}},
        RecoveryCase{"ZeroedHeaderWithAudioIsMovedAside",
                     {{kSpool,
                       [] {
                           auto bytes = leftSpool(kStereo16, 0, 10 * 176400, 8);
                           std::fill(bytes.begin(), bytes.begin() + 44, std::uint8_t{0});
                           return bytes;
                       }(),
                       1600000000}},
                     {},
                     {},
                     {},
                     true,
                     {{kSpool, kSpool + std::string(".1.unrecovered")}},
                     {kSpool}},
        RecoveryCase{"PartsLeftOverAndTheSpoolOldestFirst",
                     {{kSpool, leftSpool(kStereo16, 400, 400, 3), 1600000200},
                      {kPart1, leftSpool(kStereo16, 800, 800, 4), 1600000100}},
                     {{kPart1, 1, 800}, {kPart2, 0, 400}},
                     {},
                     {kSpool},
                     false},
        // Parts a recorder closed within one second are named in the order it wrote them.
        RecoveryCase{"PartsOfOneSecondInTheOrderWritten",
                     {{kSpool + std::string(".10.wav"), leftSpool(kStereo16, 0, 8, 9), 1600000000},
                      {kPart2, leftSpool(kStereo16, 0, 12, 10), 1600000000}},
                     {{kPart2, 1, 12}, {kSpool + std::string(".10.wav"), 0, 8}},
                     {},
                     {},
                     false},
        RecoveryCase{"NamesThatOnlyLookLikePartsAreLeftAlone",
                     {{std::string(kSpool) + ".x.wav", leftSpool(kStereo16, 0, 8, 5), 1600000000},
                      {kPart1 + ".tmp", leftSpool(kStereo16, 0, 8, 6), 1600000000},
                      {"other.wav.part", leftSpool(kStereo16, 0, 8, 7), 1600000000}},
                     {},
                     {std::string(kSpool) + ".x.wav", kPart1 + ".tmp", "other.wav.part"},
                     {},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// A spool longer than one WAV can describe (the recorder never writes one; a copy or a tool
// may): nothing is cut, the frames past the first file's limit go to a new part, under the same
// time. Sparse, so the test needs no real 4 GiB of disk nor time to write it.
TEST(SpoolRecoveryTooLong, SplitsIntoPartsAndCutsNothing) {
    test::TempDir dir;
    const std::string spool = dir.file(kSpool);
    const std::uint64_t most = maxWavDataSize(kStereo16);
    const auto beyond = counting(1000 + 3, 11); // whole frames and a cut one
    {
        const auto header = makeWavHeader(kStereo16, 0);
        std::ofstream out(spool, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        out.seekp(static_cast<std::streamoff>(kWavHeaderSize + most));
        out.write(reinterpret_cast<const char*>(beyond.data()),
                  static_cast<std::streamsize>(beyond.size()));
        ASSERT_TRUE(out.good());
    }
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, spool.c_str(), times, 0), 0);

    const SpoolRecovery recovery = recoverAbandonedSpools(spool);

    EXPECT_TRUE(recovery.errors.empty());
    ASSERT_EQ(recovery.recordings.size(), 2u);
    // The first part is the spool itself, at the limit: its header says so.
    const RecordingFile& head = recovery.recordings[0];
    const RecordingFile& rest = recovery.recordings[1];
    EXPECT_EQ(head.path, dir.file(kPart2));
    EXPECT_EQ(rest.path, dir.file(kPart1));
    EXPECT_EQ(std::filesystem::file_size(head.path), kWavHeaderSize + most);
    std::array<std::uint8_t, kWavHeaderSize> headHeader{};
    std::ifstream(head.path, std::ios::binary)
        .read(reinterpret_cast<char*>(headHeader.data()), headHeader.size());
    EXPECT_EQ(headHeader, makeWavHeader(kStereo16, static_cast<std::uint32_t>(most)));
    // The rest: every whole frame past the limit.
    const auto wav = test::readWav(rest.path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->dataSize, 1000u);
    EXPECT_EQ(wav->fileSize, 1000u + 44u);
    EXPECT_TRUE(std::equal(wav->samples.begin(), wav->samples.end(), beyond.begin()));
    for (const RecordingFile& part : recovery.recordings) {
        EXPECT_EQ(part.lastWritten, 1600000000);
        struct stat status {};
        ASSERT_EQ(stat(part.path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtime, 1600000000) << part.path;
    }
    EXPECT_FALSE(std::filesystem::exists(spool));
}

// A recovery killed part way (at each of its syncs in turn, the slow part with a large spool):
// the next one still finds the recording's time, which names the take, and its audio, whole.
TEST(SpoolRecoveryKilled, TheNextRecoveryKeepsTheRecordingsTimeAndAudio) {
    const std::vector<std::uint8_t> left = leftSpool(kStereo16, 0, 176400 + 3, 12);
    constexpr std::time_t kRecorded = 1600000000;
    int killedAt = 0;
    for (int nth = 1; nth < 20; ++nth) {
        SCOPED_TRACE("killed at sync " + std::to_string(nth));
        test::TempDir dir;
        const std::string spool = dir.file(kSpool);
        {
            std::ofstream out(spool, std::ios::binary);
            out.write(reinterpret_cast<const char*>(left.data()),
                      static_cast<std::streamsize>(left.size()));
        }
        const timespec times[2] = {{kRecorded, 0}, {kRecorded, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, spool.c_str(), times, 0), 0);

        const test::KilledAtSyscall run =
            test::runKilledAtSyscall({DD_RECOVERY_CHILD, spool}, {SYS_fsync, SYS_fdatasync}, nth,
                                     dir.file("child.log"), std::chrono::seconds(30));
        ASSERT_NE(run.end, test::KilledAtSyscall::End::Failed) << run.why;
        if (run.end == test::KilledAtSyscall::End::Exited) {
            EXPECT_EQ(run.exitStatus, 0);
            break;
        }
        killedAt = nth;

        const SpoolRecovery recovery = recoverAbandonedSpools(spool);
        EXPECT_TRUE(recovery.errors.empty());
        ASSERT_EQ(recovery.recordings.size(), 1u);
        EXPECT_EQ(recovery.recordings[0].lastWritten, kRecorded);
        const auto wav = test::readWav(recovery.recordings[0].path);
        ASSERT_TRUE(wav);
        EXPECT_EQ(wav->dataSize, 176400u);
        EXPECT_TRUE(std::equal(wav->samples.begin(), wav->samples.end(), left.begin() + 44));
    }
    EXPECT_GE(killedAt, 2) << "the recovery syncs the file before and after it changes it";
}

// A source delivering a block every blockMs, its clock off by driftPpm, for totalS seconds. At
// holdAtS the recorder stops taking audio for holdS seconds; when it goes on, the server hands
// over the last keptS seconds of what came meanwhile and the rest is gone. A pause instead
// captures nothing meanwhile and loses nothing.
struct LossCase {
    const char* name;
    int blockMs;
    double driftPpm;
    double holdAtS;
    double holdS;
    double keptS;
    bool pause;
    double totalS;
    double lostS; // what the watch must find, to within a tenth of a second plus a block
};

std::ostream& operator<<(std::ostream& out, const LossCase& c) {
    return out << c.name;
}

class LossWatchCases : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossWatchCases, FindsWhatWentMissingAndNothingElse) {
    const LossCase& c = GetParam();
    constexpr std::uint32_t kBytesPerSecond = 44100 * 4;
    LossWatch watch(kBytesPerSecond);
    const std::size_t blockBytes = kBytesPerSecond / 1000 * static_cast<std::size_t>(c.blockMs);
    const auto clockAt = [&c](double sourceSeconds) {
        return static_cast<std::int64_t>(sourceSeconds * (1 + c.driftPpm * 1e-6) * 1e9);
    };
    int found = 0;
    bool held = false;
    for (double t = c.blockMs / 1000.0; t <= c.totalS; t += c.blockMs / 1000.0) {
        const bool holding = t > c.holdAtS && t <= c.holdAtS + c.holdS;
        if (holding) {
            held = true;
            continue;
        }
        if (held) {
            held = false;
            if (c.pause) {
                watch.restart();
                // Nothing was captured while paused: the source's time goes on without audio.
            } else {
                // The backlog the server kept arrives at once, as the recorder catches up.
                const auto kept = static_cast<std::size_t>(c.keptS * kBytesPerSecond);
                found += watch.delivered(kept - kept % 4, clockAt(t)) ? 1 : 0;
            }
        }
        found += watch.delivered(blockBytes, clockAt(t)) ? 1 : 0;
    }
    EXPECT_NEAR(watch.lostMilliseconds() / 1000.0, c.lostS, 0.1 + c.blockMs / 1000.0);
    EXPECT_EQ(found, c.lostS > 0 ? 1 : 0) << "each loss is found once";
}

INSTANTIATE_TEST_SUITE_P(
    LossWatch, LossWatchCases,
    ::testing::Values(
        LossCase{"Healthy", 10, 0, 0, 0, 0, false, 60, 0},
        // Sources whose clocks run off a little: over two hours that is seconds, never a loss.
        LossCase{"SlowClock", 100, -300, 0, 0, 0, false, 7200, 0},
        LossCase{"FastClock", 100, 300, 0, 0, 0, false, 7200, 0},
        // A source that hands over two seconds at a time.
        LossCase{"TwoSecondBlocks", 2000, 0, 0, 0, 0, false, 120, 0},
        // Late, but the server kept it all: nothing lost.
        LossCase{"LateButWhole", 10, 0, 20, 1.5, 1.5, false, 60, 0},
        LossCase{"LongPause", 10, 0, 20, 40, 0, true, 90, 0},
        // The server's buffer ran full: what it could not keep is gone, told once.
        LossCase{"StoppedForty", 10, 0, 20, 40, 2, false, 90, 38},
        LossCase{"StoppedFortyBigBuffer", 100, 0, 20, 40, 23.8, false, 90, 16.2},
        LossCase{"AsleepAnHour", 10, 0, 30, 3600, 0, false, 3700, 3600},
        LossCase{"JustOverAStep", 10, 0, 20, 3, 1.5, false, 60, 1.5},
        LossCase{"SmallerThanAStep", 10, 0, 20, 1.4, 0.6, false, 60, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dd
