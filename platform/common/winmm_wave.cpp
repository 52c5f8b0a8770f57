/*
 * Builds the PCM format that winmm capture and playback devices are opened with, and turns waveIn
 * and waveOut results into UTF-8 log text. That text always ends with the numeric code, even when
 * the system has no message for it.
 */
#include "platform/common/winmm_wave.h"

#include "platform/common/utf8_path.h"

#include <filesystem>

namespace dd {
namespace {

// waveInGetErrorTextW and waveOutGetErrorTextW differ only in the device they speak of.
std::string errorText(MMRESULT result, MMRESULT(WINAPI* getText)(MMRESULT, LPWSTR, UINT)) {
    // Zeroed, so whatever the call writes stays terminated within MAXERRORLENGTH.
    wchar_t text[MAXERRORLENGTH] = {};
    std::string message;
    // The text is used only when the lookup itself succeeds; otherwise, or when it comes back
    // empty, "unknown error" stands in.
    if (getText(result, text, MAXERRORLENGTH) == MMSYSERR_NOERROR) {
        message = utf8Text(std::filesystem::path(text));
    }
    if (message.empty()) {
        message = "unknown error";
    }
    // A result of 11 ends up as "<message> (MMRESULT 11)".
    return message + " (MMRESULT " + std::to_string(result) + ")";
}

} // namespace

WAVEFORMATEX waveFormatOf(const AudioFormat& format) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(format.channels);
    wave.nSamplesPerSec = static_cast<DWORD>(format.sampleRate);
    wave.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
    // Block size and byte rate come from AudioFormat's own helpers, so the device and the rest of
    // the program agree on frame size.
    wave.nBlockAlign = static_cast<WORD>(format.bytesPerFrame());
    wave.nAvgBytesPerSec = format.bytesPerSecond();
    // Plain PCM carries no extra format bytes.
    wave.cbSize = 0;
    return wave;
}

std::string waveInErrorText(MMRESULT result) {
    return errorText(result, waveInGetErrorTextW);
}

std::string waveOutErrorText(MMRESULT result) {
    return errorText(result, waveOutGetErrorTextW);
}

} // namespace dd
