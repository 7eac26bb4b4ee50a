#pragma once

#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Pipeline/DictationPipeline.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FakeTextInserter;

// A microphone that plays a recording in capture-sized chunks, paced like the real one, from a
// thread of its own.
class SpeechSource final : public AbstractAudioSource {
public:
    ~SpeechSource() override { join(); }

    void setChunkHandler(ChunkHandler handler) override;
    void startRecording() override { m_recording = true; }
    void stopRecording() override { m_recording = false; }
    void prewarm() override {}
    std::vector<float> currentFrequencyBands() const override { return std::vector<float>(10, 0.0f); }
    void setSelectedDeviceUID(const std::optional<QString>&) override {}
    std::vector<AudioDeviceInfo> listInputDevices() const override { return {}; }

    // Starts playing; returns at once. The samples must outlive the playing.
    void play(const std::vector<float>& samples);
    bool done() const { return m_done; }
    void join();

private:
    std::mutex m_lock;
    ChunkHandler m_handler;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_done{true};
    std::thread m_thread;
};

// Runs the event loop without pausing until `condition` holds; false at the deadline.
bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds timeout);

// A pipeline on the real on-device recogniser and the given streaming link; fakes elsewhere (no
// cloud tier, no fall-back recogniser: the device alone recognises the recording).
struct RealRecognizerPipeline {
    std::shared_ptr<PocketSphinxASR> onDevice;
    SpeechSource* audio = nullptr;
    FakeTextInserter* inserter = nullptr;
    std::unique_ptr<DictationPipeline> pipeline;

    // `liveRecognition` false: the recogniser hears nothing until key-up (record, then decode).
    // Without an engine of its own the pipeline's recogniser loads its model at once and keeps it;
    // `waitForModel` false leaves a given engine's loading to the pipeline's set-up, as the program does.
    explicit RealRecognizerPipeline(std::unique_ptr<AbstractStreamingLink> link, bool liveRecognition = true,
                                    std::shared_ptr<PocketSphinxASR> engine = nullptr, bool waitForModel = true);
    ~RealRecognizerPipeline();

    // One dictation of `speech`; the milliseconds from key-up to the paste call, or a negative
    // value when no paste came.
    double dictate(const std::vector<float>& speech);
    QString lastPaste() const;
};
