#pragma once

#include "Core/Cloud/StreamingTransport.h"

#include "support/LoopbackStreamingServer.h"
#include "support/LoopbackVendorServer.h"
#include "support/TestEnvironment.h"

#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

using State = StreamingTransport::State;
using Reply = LoopbackStreamingServer::CommitReply;

// A transport against a loopback streaming server, with what it tells its owner kept for the cases.
class StreamingTransportTest : public ::testing::Test {
protected:
    struct FinalResult {
        QString raw;
        QString formatted;
        QJsonObject message;
    };

    static std::int16_t sampleAt(const QByteArray& pcm, int index) {
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * index]) |
                                         static_cast<std::uint8_t>(pcm[2 * index + 1]) << 8);
    }

    // A chunk whose first sample carries its sequence number, so the order on the wire can be read back.
    static std::vector<float> numberedChunk(int n) {
        std::vector<float> chunk(640, 0.0f);
        chunk[0] = static_cast<float>(n) / 1000.0f;
        return chunk;
    }

    static int numberOf(const QByteArray& frame) {
        return static_cast<int>(std::lround(sampleAt(frame, 0) * 1000.0 / 32767.0));
    }

    void SetUp() override {
        ASSERT_TRUE(http.start());
        server = std::make_unique<LoopbackStreamingServer>(http);
    }

    // Short intervals so reconnections and deadlines play out in well under a second. A time a
    // case expects not to run out (the handshake, the commit's wait for it and for its answer)
    // is a wait, scaled like one: a busy machine answers the loopback server late. A case about
    // one running out sets it short itself.
    static StreamingTransport::Tuning fastTuning() {
        StreamingTransport::Tuning t;
        t.heartbeatInterval = testDeadline(std::chrono::seconds(60));  // out of the way unless a test is about it
        t.initialReconnectDelay = std::chrono::milliseconds(50);
        t.maxReconnectDelay = std::chrono::milliseconds(200);
        t.commitHandshakeWait = testDeadline(std::chrono::milliseconds(500));
        t.commitResultTimeout = testDeadline(std::chrono::seconds(1));
        t.handshakeTimeout = testDeadline(std::chrono::seconds(2));
        return t;
    }

    StreamingTransport& make(StreamingTransport::Tuning tuning = fastTuning(), QString base = {}) {
        StreamingTransport::Credentials credentials;
        credentials.deviceID = [] { return QStringLiteral("device-123"); };
        credentials.accessToken = [this] { return token; };
        // Answers at once: the account's token after a refusal, as the test sets it.
        credentials.replaceRefusedToken = [this](QString refused) -> QCoro::Task<std::optional<QString>> {
            refusedTokens << refused;
            token = tokenAfterRefusal;
            co_return tokenAfterRefusal;
        };
        transport = std::make_unique<StreamingTransport>(base.isEmpty() ? http.baseUrl() : base, tuning, credentials);
        transport->onPartialResult = [this](const QString& t) { partials << t; };
        transport->onFinalResult = [this](const QString& raw, const QString& formatted, const QJsonObject& m) {
            finals.append({raw, formatted, m});
        };
        transport->onError = [this](const QString& e) { errors << e; };
        transport->onDisconnect = [this] { ++disconnects; };
        return *transport;
    }

    void connectNow() {
        transport->connect();
        ASSERT_TRUE(waitUntil([&] { return transport->state() == State::connected; }));
    }

    // Connected, a new session begun and `chunks` chunks received by the server.
    void streamChunks(int chunks) {
        connectNow();
        transport->beginNewSession();
        for (int i = 0; i < chunks; ++i) transport->sendAudioChunk(numberedChunk(i));
        ASSERT_TRUE(waitUntil([&] { return server->audioFrames().size() >= chunks; }));
        ASSERT_EQ(transport->state(), State::streaming);
    }

    bool waitForState(State s, std::chrono::milliseconds timeout = kDefaultWait) {
        return waitUntil([&] { return transport->state() == s; }, timeout);
    }

    LoopbackVendorServer http;
    std::unique_ptr<LoopbackStreamingServer> server;
    std::unique_ptr<StreamingTransport> transport;
    std::optional<QString> token = QStringLiteral("access-token-1");
    std::optional<QString> tokenAfterRefusal;
    QStringList refusedTokens;
    QStringList partials;
    QStringList errors;
    QList<FinalResult> finals;
    int disconnects = 0;
};
