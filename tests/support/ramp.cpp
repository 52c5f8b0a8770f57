/*
 * Writes the ramp into a pipe source's FIFO from the writing end. rampBytes turns a frame range
 * into s16le stereo bytes, and write and writePaced push them through writeBytes, which waits on
 * poll whenever the non-blocking FIFO is full. pendingFrames and waitUntilConsumed use FIONREAD to
 * read how many bytes the reader has not taken yet. The constructor opens the one descriptor, the
 * destructor closes it, and every method needs isOpen().
 */
#include "tests/support/ramp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace dd::test {
namespace {

// How long writeBytes waits for the FIFO to take any bytes at all before it gives up.
constexpr int kStallTimeoutMs = 10000;
constexpr auto kConsumeTimeout = std::chrono::seconds(10);

} // namespace

RampWriter::RampWriter(const std::string& fifoPath) {
    // Non-blocking, so a reader that stops reading fails the test instead of hanging it.
    m_fd = open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        ADD_FAILURE() << "cannot open " << fifoPath << ": " << std::strerror(errno);
    }
}

RampWriter::~RampWriter() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

std::vector<std::uint8_t> rampBytes(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> bytes;
    // Four bytes a frame: two channels of two bytes each.
    bytes.reserve((to - from) * 4);
    for (std::uint64_t i = from; i < to; ++i) {
        // The ramp wraps every 65536 frames, so frame 65537 holds 1 and becomes the bytes 01 00 01
        // 00.
        const auto value = static_cast<std::uint16_t>(i);
        for (int channel = 0; channel < 2; ++channel) {
            bytes.push_back(static_cast<std::uint8_t>(value));
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        }
    }
    return bytes;
}

bool RampWriter::write(std::uint64_t from, std::uint64_t to) {
    return writeBytes(rampBytes(from, to));
}

bool RampWriter::writeBytes(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A partial write is kept and the rest is retried; EAGAIN from a full FIFO and EINTR fall
        // through to poll.
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd writable{m_fd, POLLOUT, 0};
        // Only a timeout of kStallTimeoutMs with no room fails the write, as a stalled reader; any
        // other poll result loops back to the write.
        if (poll(&writable, 1, kStallTimeoutMs) == 0) {
            return false;
        }
    }
    return true;
}

bool RampWriter::writePaced(std::uint64_t from, std::uint64_t to) {
    // 441 frames are 10 ms at 44100 Hz, so frames 0 to 1000 go as 441, 441 and 118, each followed
    // by a 10 ms sleep.
    constexpr std::uint64_t kStep = 441;
    for (std::uint64_t at = from; at < to; at += kStep) {
        if (!write(at, std::min(at + kStep, to))) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::int64_t RampWriter::pendingFrames() const {
    int pending = 0;
    // FIONREAD counts the bytes in the pipe not yet read, four to a frame, so 1764 bytes are 441
    // frames.
    return ioctl(m_fd, FIONREAD, &pending) == 0 ? pending / 4 : -1;
}

bool RampWriter::waitUntilConsumed() {
    // PipeWire's pipe source passes a cycle on only once the FIFO has supplied all of it: what
    // is left of the ramp at the end waits for more. Silence after it, as much as the longest
    // cycle takes, lets it through.
    constexpr std::size_t kLongestCycleFrames = 8192;
    // 8192 frames are 32768 zero bytes. They are written only when rampRuns drops silence, so the
    // extra frames never show up in a recording as a run of zeros.
    if (insertedSilencePassedOver() &&
        !writeBytes(std::vector<std::uint8_t>(kLongestCycleFrames * 4, 0))) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConsumeTimeout;
    for (;;) {
        int pending = 0;
        // Polls every 5 ms until the pipe is empty or kConsumeTimeout (10 s) has passed.
        if (ioctl(m_fd, FIONREAD, &pending) != 0) {
            return false;
        }
        if (pending == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace dd::test
