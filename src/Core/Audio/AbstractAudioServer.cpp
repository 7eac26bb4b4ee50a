#include "Core/Audio/AbstractAudioServer.h"

#include <atomic>

namespace {

// Stands in while none is installed: no devices, and a stream or sound never starts.
class NoAudioServer final : public AbstractAudioServer {
public:
    std::vector<Source> sources() override { return {}; }
    std::unique_ptr<Recording> record(const QByteArray&, int, std::size_t, RecordCallback, FailureCallback,
                                      QString* failure) override {
        if (failure) *failure = QStringLiteral("no audio server is set up");
        return nullptr;
    }
    bool play(QByteArray, int, int, float, std::function<void()>) override { return false; }
};

NoAudioServer g_none;
std::atomic<AbstractAudioServer*> g_installed{nullptr};

}  // namespace

void AudioServer::install(AbstractAudioServer* server) { g_installed.store(server); }

AbstractAudioServer& AudioServer::installed() {
    AbstractAudioServer* server = g_installed.load();
    return server ? *server : g_none;
}
