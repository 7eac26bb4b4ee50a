#include "Core/Pipeline/PipelineContext.h"

#include "Core/Desktop/AbstractAppDetector.h"
#include "Core/Desktop/AbstractContextEngine.h"
#include "Core/Desktop/AbstractContextReader.h"
#include "Core/Desktop/AbstractKeyboardMonitor.h"
#include "Core/Desktop/AbstractScreenCaptureEngine.h"
#include "Core/Desktop/AbstractTextInserter.h"
#include "Core/LogCategories.h"
#include "Core/Services/SettingsStore.h"
#include "Foundation/Logger.h"

PipelineContext::PipelineContext(DictationPipeline::Collaborators& c, SettingsStore& store, QObject* lifetime)
    : lifetime(lifetime),
      store(store),
      audio(std::move(c.audio)),
      keyboardMonitor(std::move(c.keyboardMonitor)),
      textInserter(std::move(c.textInserter)),
      contextReader(std::move(c.contextReader)),
      appDetector(std::move(c.appDetector)),
      recognizer(std::move(c.recognizer)),
      batch(std::move(c.batchRecognizer)),
      streamingLink(std::move(c.streamingLink)),
      history(std::move(c.history)),
      services(std::move(c.services)),
      makeContextEngine(std::move(c.makeContextEngine)),
      makeScreenCaptureEngine(std::move(c.makeScreenCaptureEngine)),
      formatters(std::move(c.formatter), std::move(c.probeCloudFormatter)),
      pastes(*textInserter, lifetime) {
    Q_ASSERT(audio && keyboardMonitor && textInserter && contextReader && appDetector && recognizer && batch &&
             streamingLink && history && services);
    textInserter->setConsentHandler([this](PasteConsent consent) { publisher.setPasteConsent(consent); });
}

PipelineContext::~PipelineContext() { textInserter->setConsentHandler({}); }

const VantroseSettings& PipelineContext::settings() const { return store.settings(); }

bool PipelineContext::switchedOn(const QString& flag, bool setting) const {
    return services->flagSetting(flag).value_or(setting);
}

QString PipelineContext::cloudWithheldReason() const {
    if (signedOut) return QStringLiteral("signed out");
    if (serverUnreachable) return QStringLiteral("the service could not be reached at the last try");
    return {};
}

void PipelineContext::noteServerReached(bool reached) {
    if (serverUnreachable == !reached) return;
    serverUnreachable = !reached;
    if (serverUnreachable)
        VLOG_WARNING(lcPipeline) << "Service unreachable — dictations stay on this computer until it answers again";
    else
        VLOG_INFO(lcPipeline) << "Service reachable again";
}

bool PipelineContext::playsSounds() const {
    return switchedOn(QStringLiteral("sound-effects"), settings().soundsEnabled);
}

bool PipelineContext::learnsWords() const {
    return switchedOn(QStringLiteral("auto-learn-words"), settings().autoLearnWords);
}
