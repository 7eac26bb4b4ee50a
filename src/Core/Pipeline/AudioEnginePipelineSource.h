#pragma once

#include "Core/Audio/AudioEngine.h"
#include "Core/Pipeline/PipelineCollaborators.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// AudioEngine behind the audio seam, recording from `server`, which outlives it.
class AudioEnginePipelineSource final : public AbstractAudioSource {
public:
    explicit AudioEnginePipelineSource(AbstractAudioServer& server);
    ~AudioEnginePipelineSource() override;

    void setChunkHandler(ChunkHandler handler) override;
    void startRecording() override;
    void stopRecording() override;
    void prewarm() override;
    std::vector<float> currentFrequencyBands() const override;
    void setSelectedDeviceUID(const std::optional<QString>& uid) override;
    std::vector<AudioDeviceInfo> listInputDevices() const override;
    std::optional<QString> deviceForNextStart() const override { return m_engine->resolvedDeviceUID(); }
    std::optional<QString> deviceInUse() const override { return m_engine->openedChosenDeviceUID(); }

    AudioEngine& engine() { return *m_engine; }

private:
    std::unique_ptr<AudioEngine> m_engine;
};
