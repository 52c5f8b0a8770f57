#include "platform/recorder/winmm_wave_in.h"

namespace dd {

bool WaveInDevice::open(const WAVEFORMATEX& format, bool quiet) {
    WAVEFORMATEX wave = format;
    MMRESULT result = waveInOpen(&m_device, WAVE_MAPPER, &wave,
                                 reinterpret_cast<DWORD_PTR>(m_event), 0, CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) {
        m_device = nullptr;
        if (!quiet) {
            m_fail("cannot open the default recording device", result);
        }
        return false;
    }

    const DWORD frames = wave.nSamplesPerSec * kBufferMilliseconds / 1000;
    const DWORD bufferBytes = (frames > 0 ? frames : 1) * wave.nBlockAlign;
    m_buffers.assign(kBuffers, std::vector<char>(bufferBytes));
    m_oldest = 0;
    for (int i = 0; i < kBuffers; ++i) {
        WAVEHDR& header = m_headers[i];
        header = WAVEHDR{};
        header.lpData = m_buffers[i].data();
        header.dwBufferLength = bufferBytes;
        result = waveInPrepareHeader(m_device, &header, sizeof header);
        if (result == MMSYSERR_NOERROR) {
            m_prepared[i] = true;
            result = waveInAddBuffer(m_device, &header, sizeof header);
        }
        if (result != MMSYSERR_NOERROR) {
            m_fail("cannot hand the recording device its buffers", result);
            close(false, 0);
            return false;
        }
        m_queued[i] = true;
    }
    result = waveInStart(m_device);
    if (result != MMSYSERR_NOERROR) {
        m_fail("cannot start capture", result);
        close(false, 0);
        return false;
    }
    return true;
}

bool WaveInDevice::close(bool deliver, DWORD grace) {
    if (deliver) {
        const ULONGLONG end = GetTickCount64() + grace;
        for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
            WaitForSingleObject(m_event, static_cast<DWORD>(end - now));
            deliverFilled(true);
        }
    }
    bool succeeded = true;
    MMRESULT result = waveInReset(m_device);
    const bool reset = result == MMSYSERR_NOERROR;
    if (!reset) {
        m_fail("cannot stop capture", result);
        succeeded = false;
    }
    if (deliver) {
        deliverFilled(false);
    } else {
        for (int i = 0; i < kBuffers; ++i) {
            if ((m_headers[i].dwFlags & WHDR_DONE) != 0) {
                m_queued[i] = false; // back from the device; what it holds is dropped
            }
        }
    }
    for (int i = 0; i < kBuffers; ++i) {
        if (m_prepared[i] && !m_queued[i]) {
            waveInUnprepareHeader(m_device, &m_headers[i], sizeof m_headers[i]);
            m_prepared[i] = false;
        }
    }
    result = waveInClose(m_device);
    const bool closed = result == MMSYSERR_NOERROR;
    if (!closed) {
        m_fail("cannot release the recording device", result);
        succeeded = false;
    }
    m_device = nullptr;
    bool kept = false;
    for (int i = 0; i < kBuffers; ++i) {
        kept = kept || m_queued[i];
    }
    if (kept && closed) {
        // A device that is gone (its sound server went away, under Wine) may fail the reset and
        // keep its buffers, yet let itself be closed: then they are ours again, and what the
        // oldest ones hold was captured before it went.
        for (int n = 0; deliver && n < kBuffers; ++n) {
            const WAVEHDR& header = m_headers[m_oldest];
            if (m_queued[m_oldest] && header.dwBytesRecorded > 0 &&
                header.dwBytesRecorded <= header.dwBufferLength) {
                m_handOver(reinterpret_cast<const std::uint8_t*>(header.lpData),
                           header.dwBytesRecorded);
            }
            m_oldest = (m_oldest + 1) % kBuffers;
        }
    } else if (kept) {
        // Still the device's: they must outlive anything it might write into them, so they
        // are set aside rather than freed (some 70 KB, once per such failure).
        m_fail("the recording device kept its buffers", MMSYSERR_NOERROR);
        m_abandoned.push_back(std::move(m_buffers));
        succeeded = false;
    }
    if (kept && reset) {
        // Only a device that broke its promise to hand every buffer back gets here.
        m_fail("the recording device kept a buffer after reset", MMSYSERR_NOERROR);
        succeeded = false;
    }
    m_prepared.fill(false);
    m_queued.fill(false);
    m_buffers.clear();
    return succeeded && reset;
}

WaveInDevice::Check WaveInDevice::resetAndRestart() {
    // A failed reset is not reported: the caller asks to learn whether the device is there.
    if (waveInReset(m_device) != MMSYSERR_NOERROR) {
        return Check::Gone;
    }
    if (deliverFilled(true).refused) {
        return Check::Refused;
    }
    const MMRESULT result = waveInStart(m_device);
    if (result != MMSYSERR_NOERROR) {
        m_fail("cannot start capture again", result);
        return Check::Refused;
    }
    return Check::Answered;
}

int WaveInDevice::filled() const {
    int count = 0;
    for (int i = 0; i < kBuffers; ++i) {
        const int at = (m_oldest + i) % kBuffers;
        if (!m_queued[at] || (m_headers[at].dwFlags & WHDR_DONE) == 0) {
            break;
        }
        ++count;
    }
    return count;
}

WaveInDevice::Returned WaveInDevice::deliverFilled(bool requeue) {
    Returned returned;
    for (int skipped = 0; !m_queued[m_oldest] && skipped < kBuffers; ++skipped) {
        // A buffer the device refused back is out of the ring; the next one is the oldest.
        m_oldest = (m_oldest + 1) % kBuffers;
    }
    while (m_queued[m_oldest] && (m_headers[m_oldest].dwFlags & WHDR_DONE) != 0) {
        WAVEHDR& header = m_headers[m_oldest];
        if (header.dwBytesRecorded > 0) {
            m_handOver(reinterpret_cast<const std::uint8_t*>(header.lpData),
                       header.dwBytesRecorded);
        }
        m_queued[m_oldest] = false;
        if (requeue) {
            header.dwBytesRecorded = 0;
            header.dwFlags &= ~WHDR_DONE;
            const MMRESULT result = waveInAddBuffer(m_device, &header, sizeof header);
            if (result == MMSYSERR_NOERROR) {
                m_queued[m_oldest] = true;
            } else {
                m_fail("cannot hand a buffer back to the recording device", result);
                returned.refused = true;
            }
        }
        m_oldest = (m_oldest + 1) % kBuffers;
        if (++returned.buffers == kBuffers) {
            break;
        }
    }
    returned.overrun = returned.buffers == kBuffers && requeue;
    return returned;
}

} // namespace dd
