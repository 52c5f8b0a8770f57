// What capture (waveIn) and playback (waveOut) share of winmm: the device format for an
// AudioFormat, and the one place a wave result becomes text. Pure functions: any thread (but
// never inside a wave callback).
#pragma once

#include "platform/common/audio_format.h"

#include <windows.h>

#include <mmsystem.h>

#include <string>

namespace dd {

// The PCM WAVEFORMATEX a device is opened with.
WAVEFORMATEX waveFormatOf(const AudioFormat& format);

// The system's message for a waveIn or waveOut result, as UTF-8, with the code itself for the
// log.
std::string waveInErrorText(MMRESULT result);
std::string waveOutErrorText(MMRESULT result);

} // namespace dd
