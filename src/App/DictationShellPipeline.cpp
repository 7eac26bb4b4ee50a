#include "App/DictationShellPipeline.h"

DictationShellPipeline::DictationShellPipeline(std::unique_ptr<DictationPipeline> pipeline, AbstractAudioServer& audio)
    : m_pipeline(std::move(pipeline)),
      m_audio(audio) {}

DictationShellPipeline::~DictationShellPipeline() = default;

QCoro::Task<> DictationShellPipeline::setup() { return m_pipeline->setup(); }

std::vector<AudioDeviceInfo> DictationShellPipeline::listInputDevices() const {
    return AudioEngine::listInputDevices(m_audio);
}

bool DictationShellPipeline::observeChanges(QObject* context, std::function<void()> changed) {
    DictationPipeline* p = m_pipeline.get();
    QObject::connect(&p->publisher(), &StatusPublisher::statusChanged, context, [changed] { changed(); });
    // A paste that lands keeps the status `inserting`: the tray's check comes with this alone.
    QObject::connect(&p->publisher(), &StatusPublisher::pasteChanged, context, changed);
    QObject::connect(p, &DictationPipeline::typingSuggestionChanged, context, changed);
    QObject::connect(&p->publisher(), &StatusPublisher::persistentModeChanged, context, changed);
    QObject::connect(p, &DictationPipeline::settingsChanged, context, changed);
    return true;
}
