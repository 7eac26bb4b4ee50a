#include "support/LiveMicrophone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

LiveMicrophone::LiveMicrophone(QString fifoPath) {
    if (fifoPath.isEmpty()) fifoPath = qEnvironmentVariable("VANTROSE_MIC_FIFO");
    m_thread = std::thread([this, path = fifoPath.toLocal8Bit()] {
        // Never blocked by the reader, as a microphone is not: while the audio server does not
        // read (a source nobody records from may be suspended), the pipe fills and the blocks
        // that do not fit are lost.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        constexpr std::size_t kBlock = 160;  // 10 ms
        constexpr auto kBlockTime = std::chrono::milliseconds(10);
        std::vector<int16_t> pcm(kBlock);
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            {
                std::lock_guard lock(m_lock);
                for (std::size_t i = 0; i < kBlock; ++i) {
                    float s = 0.0f;
                    if (m_playing && m_position < m_samples.size()) s = m_samples[m_position++];
                    pcm[i] = int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
                }
                if (m_playing && m_position >= m_samples.size()) m_playing = false;
            }
            const char* bytes = reinterpret_cast<const char*>(pcm.data());
            std::size_t left = kBlock * sizeof(int16_t);
            while (left > 0) {
                const ssize_t w = ::write(fd, bytes, left);
                if (w <= 0) break;
                bytes += w;
                left -= std::size_t(w);
            }
            m_written += kBlock;
            // Real time from here on after a late wake-up: a burst of the blocks missed meanwhile
            // would fill the next recording with backlog.
            const auto now = std::chrono::steady_clock::now();
            next = std::max(next + kBlockTime, now - kBlockTime);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    });
}

LiveMicrophone::~LiveMicrophone() {
    m_stop = true;
    m_thread.join();
}

void LiveMicrophone::play(std::vector<float> samples) {
    std::lock_guard lock(m_lock);
    m_samples = std::move(samples);
    m_position = 0;
    m_playing = true;
}

bool LiveMicrophone::playing() const {
    std::lock_guard lock(m_lock);
    return m_playing;
}
