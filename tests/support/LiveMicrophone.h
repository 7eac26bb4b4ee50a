#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// The virtual microphone of the test desktop fed as a real one delivers: from construction to
// destruction, at real time, silence except while a sentence plays. (A microphone that is silent
// until the speech starts hides what happens to the audio captured before the key press.)
class LiveMicrophone {
public:
    // `fifoPath`: the pipe source's FIFO; $VANTROSE_MIC_FIFO when empty.
    explicit LiveMicrophone(QString fifoPath = {});
    ~LiveMicrophone();

    LiveMicrophone(const LiveMicrophone&) = delete;
    LiveMicrophone& operator=(const LiveMicrophone&) = delete;

    // The next block written carries the first of `samples`.
    void play(std::vector<float> samples);
    bool playing() const;
    // Samples written so far, silence included.
    std::size_t written() const { return m_written.load(); }

private:
    mutable std::mutex m_lock;
    std::vector<float> m_samples;
    std::size_t m_position = 0;
    bool m_playing = false;
    std::atomic<std::size_t> m_written{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
