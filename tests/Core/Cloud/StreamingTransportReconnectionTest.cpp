#include "Foundation/Clock.h"
#include "Foundation/StringShield.h"
#include "StreamingTransportFixture.h"

#include "support/LogText.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST_F(StreamingTransportTest, LossWhileIdleReconnectsQuietly) {
    make();
    connectNow();
    server->abortClients();
    ASSERT_TRUE(waitUntil([&] { return server->handshakeCount() == 2 && transport->state() == State::connected; }));
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(transport->reconnectAttempts(), 0);
    EXPECT_FALSE(transport->isReconnecting());
    EXPECT_TRUE(loggedText().contains("StreamingTransport: Reconnect attempt 1/3 in "));
}

// The server no longer has the start of the speech: the rest of the session must not be sent to
// the new connection and committed as if it were the whole dictation.
TEST_F(StreamingTransportTest, LossWhileStreamingInterruptsTheSession) {
    make();
    streamChunks(3);
    server->abortClients();
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }));
    EXPECT_TRUE(transport->isSessionInterrupted());
    ASSERT_TRUE(waitUntil([&] { return server->handshakeCount() == 2 && transport->state() == State::connected; }));

    transport->sendAudioChunk(numberedChunk(3));
    transport->sendAudioChunk(numberedChunk(4));
    transport->commit(std::nullopt, "en");
    waitUntil([] { return false; }, 100ms);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Cannot commit")) << errors[0].toStdString();
    EXPECT_EQ(server->audioFrames().size(), 3);  // only the first connection's audio
    EXPECT_EQ(server->commitCount(), 0);
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(
        loggedText().contains("StreamingTransport: Connection lost during active session — notifying pipeline"));

    transport->beginNewSession();
    EXPECT_FALSE(transport->isSessionInterrupted());
    transport->sendAudioChunk(numberedChunk(5));
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
}

// Close codes and aborts while a commit waits: each ends the session with one disconnect notice
// so the dictation can take the batch road; only "going away" (1001) skips the reconnection.
TEST_F(StreamingTransportTest, CloseOrAbortWhileCommittedIsALoss) {
    struct Case {
        const char* name;
        Reply reply;
        bool reconnects;
    };
    const Case cases[] = {
        {"close 1000", Reply::close(1000), true},
        {"close 1001", Reply::close(1001), false},
        {"abort", Reply::abort(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects = 0;
        finals.clear();
        const int handshakesBefore = server->handshakeCount();
        server->scriptNextCommit(c.reply);
        make();
        streamChunks(1);
        transport->commit(std::nullopt, "en");
        ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }));
        if (c.reconnects) {
            EXPECT_TRUE(waitUntil([&] { return server->handshakeCount() == handshakesBefore + 2; }));
        } else {
            waitUntil([] { return false; }, 300ms);
            EXPECT_EQ(server->handshakeCount(), handshakesBefore + 1);
            EXPECT_EQ(transport->state(), State::disconnected);
            transport->beginNewSession();  // the next dictation connects afresh
            EXPECT_TRUE(waitForState(State::connected));
        }
        EXPECT_EQ(disconnects, 1);
        EXPECT_TRUE(finals.isEmpty());
        transport.reset();
    }
}

// The server refuses the handshake's token (4001): no reconnection attempts, which it would refuse
// the same way forever. The account is asked once for a token in its place; the connection is
// tried again with that one only, and a refusal of it, or no token, ends the trying. A dictation
// under way is told its connection is gone.
TEST_F(StreamingTransportTest, RefusedTokenIsReplacedOnceAndNeverRetriedInALoop) {
    struct Case {
        const char* name;
        std::optional<QString> replacement;
        bool refusedAgain;
        QStringList refused;  // the tokens the account was told of
        int handshakes;
        State finalState;
    };
    const Case cases[] = {
        {"replacement accepted", QStringLiteral("access-token-2"), false, {"access-token-1"}, 2, State::connected},
        {"replacement refused too",
         QStringLiteral("access-token-2"),
         true,
         {"access-token-1", "access-token-2"},
         2,
         State::disconnected},
        {"no token to try", std::nullopt, false, {"access-token-1"}, 1, State::disconnected},
    };
    const qsizetype mark = logMark();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.clearRequests();
        const int handshakesBefore = server->handshakeCount();
        token = QStringLiteral("access-token-1");
        tokenAfterRefusal = c.replacement;
        refusedTokens.clear();
        disconnects = 0;
        make();
        streamChunks(2);
        server->closeClients(StreamingTransport::kAuthenticationRefusedCode);
        ASSERT_TRUE(waitUntil([&] { return disconnects == 1 && !refusedTokens.isEmpty(); }));
        if (c.replacement) {
            ASSERT_TRUE(waitUntil([&] { return server->handshakeCount() == handshakesBefore + 2; }));
            ASSERT_TRUE(waitForState(State::connected));
        }
        if (c.refusedAgain) {
            server->closeClients(StreamingTransport::kAuthenticationRefusedCode);
            ASSERT_TRUE(waitUntil([&] { return refusedTokens.size() == 2; }));
        }
        ASSERT_TRUE(waitForState(c.finalState));
        EXPECT_EQ(refusedTokens, c.refused);
        EXPECT_FALSE(transport->isReconnecting());
        EXPECT_EQ(transport->reconnectAttempts(), 0);
        EXPECT_EQ(server->handshakeCount(), handshakesBefore + c.handshakes);
        EXPECT_EQ(disconnects, 1);  // the dictation under way, once
        const QList<RecordedRequest> handshakes = http.requests(StringShield::pathWSTranscribe());
        ASSERT_EQ(handshakes.size(), c.handshakes);
        if (c.handshakes == 2) {
            EXPECT_EQ(handshakes[1].header(StringShield::hdrAuth().toUtf8()), "Bearer access-token-2");
        }
        transport.reset();
    }
    EXPECT_FALSE(loggedTextSince(mark).contains("Reconnect attempt"));
}

TEST_F(StreamingTransportTest, GoingAwayWhileIdleDoesNotReconnect) {
    make();
    connectNow();
    server->closeClients(1001);
    ASSERT_TRUE(waitForState(State::disconnected));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(server->handshakeCount(), 1);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(loggedText().contains("StreamingTransport: Disconnected (code: 1001)"));
}

// The first connection attempt of a session fails while audio keeps coming; the next attempt
// succeeds. The chunks that came during the wait reached no server, so the session must not be
// committed as if the server had all of it.
TEST_F(StreamingTransportTest, ChunksLostWhileReconnectingInterruptTheSession) {
    auto tuning = fastTuning();
    // A wide window to drop chunks into, which must not close before the case sees it open.
    tuning.initialReconnectDelay = testDeadline(500ms);
    make(tuning);
    server->refuseNextConnections(1);
    transport->beginNewSession();
    ASSERT_EQ(transport->state(), State::connecting);
    for (int i = 0; i < 3; ++i) transport->sendAudioChunk(numberedChunk(i));  // buffered
    ASSERT_TRUE(waitUntil([&] { return transport->isReconnecting() && transport->state() == State::disconnected; }));
    for (int i = 3; i < 8; ++i) transport->sendAudioChunk(numberedChunk(i));  // no connection takes these
    EXPECT_TRUE(transport->isSessionInterrupted());
    ASSERT_TRUE(waitForState(State::connected));
    for (int i = 8; i < 11; ++i) transport->sendAudioChunk(numberedChunk(i));
    transport->commit(std::nullopt, "en");
    waitUntil([] { return false; }, 200ms);

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Cannot commit")) << errors[0].toStdString();
    EXPECT_TRUE(server->audioFrames().isEmpty());  // no part of the session's audio went out
    EXPECT_EQ(server->commitCount(), 0);
    EXPECT_TRUE(finals.isEmpty());

    // The next session is whole again.
    transport->beginNewSession();
    EXPECT_FALSE(transport->isSessionInterrupted());
    transport->sendAudioChunk(numberedChunk(11));
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
    ASSERT_EQ(server->audioFrames().size(), 1);
    EXPECT_EQ(numberOf(server->audioFrames()[0]), 11);
}

TEST_F(StreamingTransportTest, EveryReconnectionFailingEndsDisconnectedWithCountersZero) {
    auto tuning = fastTuning();
    tuning.initialReconnectDelay = std::chrono::milliseconds(200);
    tuning.backoffMultiplier = 2.0;
    tuning.maxReconnectDelay = std::chrono::milliseconds(600);  // 0.2, 0.4, then capped at 0.6 instead of 0.8
    make(tuning);
    connectNow();
    server->setRefuseConnections(true);
    server->abortClients();
    ASSERT_TRUE(waitUntil(
        [&] {
            return loggedText().contains(
                "StreamingTransport: Max reconnect attempts (3) reached — resetting to disconnected");
        },
        testDeadline(5s)));
    const QList<double> times = server->upgradeTimes();
    ASSERT_EQ(times.size(), 4);  // the first connection and three attempts
    const double expected[] = {0.2, 0.4, 0.6};
    // An attempt is never early; how late it may come is a wait's, a busy machine's timers run late.
    const double lateness = toSeconds(testDeadline(500ms));
    for (int i = 0; i < 3; ++i) {
        const double gap = times[i + 1] - times[i];
        EXPECT_GE(gap, expected[i] - 0.02) << "attempt " << i + 1;
        EXPECT_LT(gap, expected[i] + lateness) << "attempt " << i + 1;
    }
    const QString log = loggedText();
    EXPECT_TRUE(log.contains("Reconnect attempt 1/3 in 0.2s"));
    EXPECT_TRUE(log.contains("Reconnect attempt 2/3 in 0.4s"));
    EXPECT_TRUE(log.contains("Reconnect attempt 3/3 in 0.6s"));
    EXPECT_EQ(transport->state(), State::disconnected);
    EXPECT_EQ(transport->reconnectAttempts(), 0);
    EXPECT_EQ(transport->chunksSent(), 0);
    EXPECT_EQ(transport->missedHeartbeats(), 0);
    EXPECT_FALSE(transport->isReconnecting());
    EXPECT_EQ(disconnects, 0);

    server->setRefuseConnections(false);  // the next dictation connects afresh
    transport->beginNewSession();
    EXPECT_TRUE(waitForState(State::connected));
}

// A dictation that starts while a reconnection attempt waits connects at once; when that
// connection fails too, the reconnection carries on instead of leaving the transport stuck.
TEST_F(StreamingTransportTest, NewSessionDuringAWaitingAttemptStillRecovers) {
    auto tuning = fastTuning();
    // The attempt's wait must outlast the case's steps while it waits; the handshake's time runs out.
    tuning.initialReconnectDelay = testDeadline(300ms);
    tuning.maxReconnectDelay = tuning.initialReconnectDelay;
    tuning.handshakeTimeout = 200ms;
    make(tuning);
    connectNow();
    server->setHandshakeDelayMs(-1);
    server->abortClients();
    ASSERT_TRUE(waitUntil([&] { return transport->isReconnecting(); }));
    transport->beginNewSession();
    transport->sendAudioChunk(numberedChunk(0));
    ASSERT_TRUE(waitUntil([&] { return loggedText().contains("handshake timed out"); }));
    server->setHandshakeDelayMs(0);
    ASSERT_TRUE(waitForState(State::streaming));  // the buffered chunk went out on the next attempt
    EXPECT_TRUE(waitUntil([&] { return server->audioFrames().size() == 1; }));
    EXPECT_EQ(disconnects, 0);
}

TEST_F(StreamingTransportTest, DisconnectClosesWithGoingAway) {
    make();
    connectNow();
    transport->disconnect();
    EXPECT_EQ(transport->state(), State::disconnected);
    ASSERT_TRUE(waitUntil([&] { return server->closeCodes().size() == 1; }));
    EXPECT_EQ(server->closeCodes()[0], 1001);
}

// ---- heartbeat

// A pong that answers in time is no miss. The time it has is a wait's; the interval grows with
// it, since a late pong only counts as missed at the next ping.
TEST_F(StreamingTransportTest, HealthyHeartbeatLogsNoMisses) {
    auto tuning = fastTuning();
    tuning.heartbeatInterval = testDeadline(100ms);
    tuning.heartbeatTimeout = testDeadline(80ms);
    make(tuning);
    connectNow();
    ASSERT_TRUE(waitUntil([&] { return server->framesOfType("ping").size() >= 5; }));
    EXPECT_EQ(server->framesOfType("ping")[0].data, QByteArray(StreamingTransport::kPingText));
    EXPECT_EQ(QByteArray(StreamingTransport::kPingText).size(), 15);
    EXPECT_EQ(transport->missedHeartbeats(), 0);
    EXPECT_FALSE(loggedText().contains("Missed heartbeat"));
    EXPECT_EQ(server->handshakeCount(), 1);
}

TEST_F(StreamingTransportTest, SilentServerIsDeclaredDeadAfterTwoMissedPongs) {
    auto tuning = fastTuning();
    tuning.heartbeatInterval = std::chrono::milliseconds(100);
    tuning.heartbeatTimeout = std::chrono::milliseconds(80);
    make(tuning);
    server->setAnswerPings(false);
    connectNow();
    ASSERT_TRUE(waitUntil([&] { return server->handshakeCount() == 2; }));
    const QString log = loggedText();
    EXPECT_TRUE(log.contains("StreamingTransport: Missed heartbeat #1 (last pong"));
    EXPECT_TRUE(log.contains("StreamingTransport: Connection dead (2 missed heartbeats) — reconnecting"));
    EXPECT_EQ(disconnects, 0);
}

TEST_F(StreamingTransportTest, NoPingsWhileStreaming) {
    auto tuning = fastTuning();
    tuning.heartbeatInterval = std::chrono::milliseconds(50);
    make(tuning);
    streamChunks(1);
    server->clearFrames();
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(server->framesOfType("ping").isEmpty());
}
