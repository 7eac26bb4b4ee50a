#include "Core/Pipeline/AudioEnginePipelineSource.h"

AudioEnginePipelineSource::AudioEnginePipelineSource(AbstractAudioServer& server)
    : m_engine(std::make_unique<AudioEngine>(server)) {}

AudioEnginePipelineSource::~AudioEnginePipelineSource() {
    m_engine->stopRecording();
    m_engine->onAudioChunk = nullptr;
}

void AudioEnginePipelineSource::setChunkHandler(ChunkHandler handler) {
    if (!handler) {
        m_engine->onAudioChunk = nullptr;
        return;
    }
    // The engine's own level is not used: the pipeline's voice detector measures every chunk.
    m_engine->onAudioChunk = [handler = std::move(handler)](const AudioChunk& chunk, float) { handler(chunk); };
}

void AudioEnginePipelineSource::startRecording() { m_engine->startRecording(); }
void AudioEnginePipelineSource::stopRecording() { m_engine->stopRecording(); }
void AudioEnginePipelineSource::prewarm() { m_engine->prewarm(); }
std::vector<float> AudioEnginePipelineSource::currentFrequencyBands() const {
    return m_engine->currentFrequencyBands();
}

void AudioEnginePipelineSource::setSelectedDeviceUID(const std::optional<QString>& uid) {
    m_engine->selectedDeviceUID = uid;
}

std::vector<AudioDeviceInfo> AudioEnginePipelineSource::listInputDevices() const { return m_engine->inputDevices(); }
