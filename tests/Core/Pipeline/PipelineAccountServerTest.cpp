#include "support/LogText.h"
#include "support/LoopbackVendorServer.h"
#include "support/Pipeline/PipelineHarness.h"
#include "support/TestEnvironment.h"

#include "Core/ASR/CloudASREngine.h"
#include "Core/Formatting/CloudLLMFormatter.h"
#include "Core/Pipeline/PipelineAdapters.h"

#include <gtest/gtest.h>

// The pipeline with the real cloud recogniser and cloud formatter in front of a recording
// stand-in for the account's server: what leaves the computer, and when.

namespace {

using S = DictationStatus;

// The on-device tier: always hears "buy milk".
class OnDeviceEngine final : public ASREngineProtocol {
public:
    QCoro::Task<ASRResult> transcribe(std::vector<float>) override {
        ++calls;
        co_return ASRResult{QStringLiteral("buy milk"), 0.8f, "en-US", 2, false};
    }
    void startStreaming(PartialResultCallback) override {}
    void feedAudioChunk(const std::vector<float>&) override {}
    QCoro::Task<ASRResult> stopStreaming() override { co_return ASRResult{}; }
    QString engineName() const override { return QStringLiteral("on-device"); }
    bool supportsStreaming() const override { return false; }

    int calls = 0;
};

class PipelineAccountServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(http.start());
        VantroseSettings settings;
        settings.cloudServerURL = http.baseUrl();
        PipelineHarness::Options options;
        options.makeBatchRecognizer = [this] {
            RetryPipelineBatchRecognizer::Factories factories;
            factories.makeCloud = [](const QString& url) -> std::shared_ptr<ASREngineProtocol> {
                CloudASREngine::Services services;
                services.accessToken = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
                services.deviceID = [] { return QStringLiteral("device-1"); };
                return std::make_shared<CloudASREngine>(QStringLiteral("cloud"), url, services);
            };
            return std::make_unique<RetryPipelineBatchRecognizer>(onDevice, factories);
        };
        // The server reports its formatter available: the pipeline takes it while it may.
        options.probeCloudFormatter = [this] { return std::make_shared<CloudLLMFormatter>(http.baseUrl()); };
        h = std::make_unique<PipelineHarness>(settings, options);
        h->setUp();
    }

    // Requests that carried something to the server (audio, text): every one with a body.
    QStringList requestsWithBodies() const {
        QStringList found;
        for (const RecordedRequest& request : http.requests())
            if (!request.body.isEmpty())
                found << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path +
                             QStringLiteral(" (%1 bytes)").arg(request.body.size());
        return found;
    }

    LoopbackVendorServer http;
    std::shared_ptr<OnDeviceEngine> onDevice = std::make_shared<OnDeviceEngine>();
    std::unique_ptr<PipelineHarness> h;
};

// Signed out, the hotkey still dictates, recognised and formatted on this computer only: neither
// the recording nor its text reaches the server, from the first dictation on. Signed in again,
// the server is asked once more.
TEST_F(PipelineAccountServer, SignedOutNothingSaidLeavesTheComputer) {
    h->pipeline->setAccountSignedIn(false);
    const qsizetype mark = logMark();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(h->dictate());
        ASSERT_EQ(h->inserter->calls.size(), n);
        EXPECT_EQ(h->inserter->pastedTexts().last(), QStringLiteral("Buy milk."));
    }
    EXPECT_EQ(onDevice->calls, 3);
    EXPECT_EQ(h->formatter->calls, 3);  // the pipeline's own formatter, not the server's
    EXPECT_EQ(requestsWithBodies(), QStringList());
    const QString log = loggedTextSince(mark);
    EXPECT_EQ(log.count(QStringLiteral("Recognising on this computer only — signed out")), 3);
    EXPECT_FALSE(log.contains(QStringLiteral("primary failed")));
    EXPECT_FALSE(log.contains(QStringLiteral("Formatter failed")));

    // The control: signed in, the same dictation goes to the server (which refuses the missing
    // token here) and the failure names the server's answer.
    h->pipeline->setAccountSignedIn(true);
    ASSERT_TRUE(h->dictate());
    ASSERT_TRUE(waitUntil([&] { return !requestsWithBodies().isEmpty(); }));
    EXPECT_EQ(h->inserter->calls.size(), 4);
}

// A server known to be gone is not waited for: once its ping failed, and nothing reached the
// server since, the dictation is recognised and formatted on this computer at once. The latest
// word about the server decides; a streaming connection that opens is such a word.
TEST(PipelineKnownDownServer, SkipsTheServerWhileItIsKnownGone) {
    const struct {
        const char* name;
        std::function<void(PipelineHarness&)> beforeKeyDown;
        std::function<void(PipelineHarness&)> beforeKeyUp;
        bool serverTried;
    } table[] = {
        {"the ping answers", [](PipelineHarness&) {}, [](PipelineHarness&) {}, true},
        {"the ping is refused",
         [](PipelineHarness& h) { h.services->pingFailure = QStringLiteral("Connection refused"); },
         [](PipelineHarness&) {}, false},
        {"the ping gets no answer", [](PipelineHarness& h) { h.services->pingAnswer = std::nullopt; },
         [](PipelineHarness&) {}, false},
        {"the streaming connection opens after a failed ping",
         [](PipelineHarness& h) { h.services->pingAnswer = std::nullopt; },
         [](PipelineHarness& h) { h.link->onConnected(); }, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        auto cloud = std::make_shared<FakeFormatter>();
        cloud->name = QStringLiteral("CloudLLM");
        PipelineHarness::Options options;
        options.probeCloudFormatter = [cloud] { return cloud; };
        PipelineHarness h(VantroseSettings(), options);
        h.setUp();
        const qsizetype mark = logMark();
        row.beforeKeyDown(h);
        h.record(25);
        row.beforeKeyUp(h);
        h.pipeline->stopDictation();
        ASSERT_TRUE(waitUntil([&] { return h.inserter->calls.size() == 1 && h.pipeline->status() == S::idle; }));
        ASSERT_EQ(h.batch->cloudAllowed.size(), 1u);
        EXPECT_EQ(h.batch->cloudAllowed.front(), row.serverTried);
        EXPECT_EQ(cloud->calls, row.serverTried ? 1 : 0);
        EXPECT_EQ(h.formatter->calls, row.serverTried ? 0 : 1);
        EXPECT_EQ(loggedTextSince(mark).contains(QStringLiteral("Recognising on this computer only — the service could "
                                                                "not be reached")),
                  !row.serverTried);
    }
}

// With the service gone, dictations keep off the streaming connection once that is known: no
// stream is opened for them (nothing to reconnect, no chunk to drop), and the ping each dictation
// makes tells when the service is back. A stream that is up is not cut by a failed ping.
TEST(PipelineKnownDownServer, NoStreamIsOpenedWhileTheServiceIsKnownGone) {
    PipelineHarness h;
    h.setUp();
    h.services->pingFailure = QStringLiteral("Connection refused");
    const auto pingFailsAfter = [&](int chunks) {
        auto gate = std::make_shared<FakeGate>();
        h.services->pingGate = gate;
        const qsizetype mark = logMark();
        h.record(chunks);
        gate->open();
        // The ping's failure is news each time here: the service was not known gone before.
        EXPECT_TRUE(waitUntil([&] { return loggedTextSince(mark).contains(QStringLiteral("Service unreachable")); }));
        h.services->pingGate.reset();
    };
    const auto finish = [&] {
        h.pipeline->stopDictation();
        return waitUntil([&] { return h.pipeline->status() == S::idle; });
    };

    // Not known yet: the stream opens; the ping fails while the user speaks, and the rest of the
    // audio is not offered to the connection, which is down.
    int begins = h.link->beginCalls;
    qsizetype mark = logMark();
    pingFailsAfter(10);
    EXPECT_EQ(h.link->beginCalls, begins + 1);
    h.audio->feed(15);
    EXPECT_EQ(h.link->sent, 10);
    EXPECT_TRUE(
        loggedTextSince(mark).contains(QStringLiteral("Pipeline: Not streaming the rest — the service could "
                                                      "not be reached")));
    ASSERT_TRUE(finish());
    EXPECT_TRUE(h.link->commits.isEmpty());

    // Known gone, but the streaming connection is up (the ping's address failed, not the
    // service): the dictation streams.
    h.link->linkState = AbstractStreamingLink::State::connected;
    begins = h.link->beginCalls;
    h.record(10);
    EXPECT_EQ(h.link->beginCalls, begins + 1);
    EXPECT_EQ(h.link->sent, 10);
    h.pipeline->cancelDictation();
    h.clock.advance(std::chrono::seconds(1));  // the cancel's display
    ASSERT_TRUE(waitUntil([&] { return h.pipeline->status() == S::idle; }));
    h.link->linkState = AbstractStreamingLink::State::disconnected;

    // Known gone: no stream at all.
    for (int dictation = 0; dictation < 2; ++dictation) {
        mark = logMark();
        begins = h.link->beginCalls;
        const int sent = h.link->sent;
        h.record(25);
        EXPECT_EQ(h.link->beginCalls, begins);
        EXPECT_EQ(h.link->sent, sent);
        EXPECT_TRUE(loggedTextSince(mark).contains(
            QStringLiteral("Pipeline: Not streaming — the service could not be reached at the last try")));
        ASSERT_TRUE(finish());
        h.services->pingFailure.reset();  // back for the second: its ping says so
    }
    EXPECT_EQ(h.inserter->calls.size(), 3);

    // Back: the next dictation streams again; a ping that fails while its stream is up cuts
    // nothing.
    begins = h.link->beginCalls;
    h.link->linkState = AbstractStreamingLink::State::connected;
    h.services->pingFailure = QStringLiteral("Connection refused");
    pingFailsAfter(10);
    EXPECT_EQ(h.link->beginCalls, begins + 1);
    h.audio->feed(15);
    EXPECT_EQ(h.link->sent, 25);
}

// Letting the key go ends the on-device stream at once: its last words are decoded while the
// context is still awaited, not after it.
TEST(PipelineKnownDownServer, LiveStreamEndsWhileTheContextIsAwaited) {
    PipelineHarness h;
    h.setUp();
    h.contextEngine->delay = std::chrono::seconds(1);
    h.record(25);
    ASSERT_EQ(h.recognizer->stopCalls, 0);
    h.pipeline->stopDictation();
    EXPECT_EQ(h.recognizer->stopCalls, 1);
    EXPECT_EQ(h.batch->transcribeCalls, 0);
    ASSERT_TRUE(waitUntil([&] {
        h.clock.advance(std::chrono::milliseconds(250));
        return h.inserter->calls.size() == 1 && h.pipeline->status() == S::idle;
    }));
    EXPECT_EQ(h.recognizer->stopCalls, 1);
    EXPECT_EQ(h.batch->transcribeCalls, 1);
}

}  // namespace
