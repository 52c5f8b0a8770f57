// One open stream to the system's default sound output device, fed by a single thread.
// Every call on one object, including its destruction, comes from the thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "platform/common/failure.h"
#include "platform/common/wav.h"

namespace dd {

class SoundOutput {
  public:
    // Releases the device at once; what is still queued is dropped, so a stop is heard at once.
    virtual ~SoundOutput() = default;
    // Queues samples (whole frames) and returns once the device has taken them. The device
    // holds only a short buffer, so this blocks for about the length of the samples passed.
    virtual bool write(std::span<const std::uint8_t> samples) = 0;
    // Plays out everything written, to the last sample with nothing after it, then returns.
    virtual bool drain() = 0;
    // Why the last call above failed: OutputNoAnswer or OutputBroke, with the system's reason
    // where it gave one.
    virtual Failure lastError() const = 0;
};

// An output device opened, or why it could not be.
struct OpenedOutput {
    std::unique_ptr<SoundOutput> output; // null when it could not be opened
    Failure failure;
};

// Opens the default output device for PCM in this format. It fails when there is no device or
// it refuses the format (OutputUnavailable), or it is not ready within a few seconds
// (OutputNoAnswer).
// A stop requested through `stop`, from any thread, ends this call and any later call on the
// output that waits for the device within a few tens of milliseconds, as a failure; the caller
// tells it from a fault by asking the token. Implemented once per platform.
OpenedOutput openSoundOutput(const AudioFormat& format, std::stop_token stop);

} // namespace dd
