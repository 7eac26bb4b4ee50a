#include "Foundation/StringShield.h"
#include "StreamingTransportFixture.h"

#include "support/LogText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST_F(StreamingTransportTest, WebSocketUrlReplacesEverySchemeText) {
    const QString path = StringShield::pathWSTranscribe();
    struct Case {
        QString base;
        QString url;
    };
    const Case cases[] = {
        {"https://api.example.com", "wss://api.example.com" + path},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080" + path},
        {"https://a.example/x?next=http://b.example", "wss://a.example/x?next=ws://b.example" + path},
        {"https://a.example/https://b", "wss://a.example/wss://b" + path},
    };
    for (const Case& c : cases) EXPECT_EQ(StreamingTransport::webSocketURL(c.base), c.url) << c.base.toStdString();
}

TEST_F(StreamingTransportTest, InvalidServerUrlStaysDisconnected) {
    make(fastTuning(), QStringLiteral("not a url"));
    transport->connect();
    EXPECT_EQ(transport->state(), State::disconnected);
    EXPECT_TRUE(loggedText().contains("StreamingTransport: Invalid URL"));
}

TEST_F(StreamingTransportTest, HandshakeCarriesDeviceAndBearerHeaders) {
    make();
    connectNow();
    token.reset();  // the next connection goes without an authorisation header
    transport->disconnect();
    connectNow();

    const QList<RecordedRequest> handshakes = http.requests(StringShield::pathWSTranscribe());
    ASSERT_EQ(handshakes.size(), 2);
    EXPECT_EQ(handshakes[0].header("X-Device-ID"), "device-123");
    EXPECT_EQ(handshakes[0].header(StringShield::hdrAuth().toUtf8()), "Bearer access-token-1");
    EXPECT_EQ(handshakes[1].header("X-Device-ID"), "device-123");
    EXPECT_FALSE(handshakes[1].hasHeader(StringShield::hdrAuth().toUtf8()));
    EXPECT_GE(transport->connectLatencyMs(), 0.0);
}

TEST_F(StreamingTransportTest, SessionStreamsAudioCommitsAndDeliversTheResult) {
    server->setDefaultCommitReply(
        Reply::result("hello world", "Hello, world.", {{"asr_time", 0.12}, {"llm_time", 0.08}})
            .withPartials({"hel", "hello"}));
    make();
    connectNow();
    transport->beginNewSession();
    EXPECT_EQ(transport->state(), State::connected);

    std::vector<float> chunk(640, 0.0f);
    chunk[0] = 1.0f, chunk[1] = 2.0f, chunk[2] = -1.0f, chunk[3] = -2.0f, chunk[4] = 0.5f;
    transport->sendAudioChunk(chunk);
    transport->sendAudioChunk(numberedChunk(7));
    EXPECT_EQ(transport->state(), State::streaming);
    EXPECT_EQ(transport->chunksSent(), 2);

    transport->commit(QJsonObject{{"app", "Editor"}}, "en");
    EXPECT_EQ(transport->state(), State::committed);
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));

    EXPECT_EQ(partials, QStringList({"hel", "hello"}));
    EXPECT_EQ(finals[0].raw, "hello world");
    EXPECT_EQ(finals[0].formatted, "Hello, world.");
    EXPECT_DOUBLE_EQ(finals[0].message.value("asr_time").toDouble(), 0.12);
    EXPECT_EQ(transport->state(), State::connected);
    EXPECT_GE(transport->commitToResultMs(), 0.0);
    EXPECT_TRUE(errors.isEmpty());

    const auto frames = server->frames();
    ASSERT_EQ(frames.size(), 4);
    EXPECT_EQ(frames[0].data, R"({"type":"new_session"})");
    ASSERT_TRUE(frames[1].binary);
    ASSERT_EQ(frames[1].data.size(), 1280);
    const std::int16_t expected[] = {32767, 32767, -32767, -32767, 16383, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sampleAt(frames[1].data, i), expected[i]) << i;
    EXPECT_EQ(numberOf(frames[2].data), 7);
    const QJsonObject commit = frames[3].json();
    EXPECT_EQ(commit,
              (QJsonObject{{"type", "commit"}, {"language", "en"}, {"context", QJsonObject{{"app", "Editor"}}}}));

    const QString log = loggedText();
    EXPECT_TRUE(log.contains("StreamingTransport: New session started (connection reused)"));
    EXPECT_TRUE(log.contains("StreamingTransport: Committed after 2 chunks"));
    EXPECT_TRUE(log.contains("StreamingTransport: Partial — \"hel\""));
    // The result's times are seconds; the line shows them in milliseconds.
    EXPECT_TRUE(log.contains("ms | server_commit_to_response=n/ams | asr=120ms | fmt=80ms — \"Hello, world.\""))
        << log.toStdString();
}

TEST_F(StreamingTransportTest, ResultWithoutFormattedTextAndCommitWithoutContext) {
    server->setDefaultCommitReply(Reply::result("raw only", ""));
    make();
    streamChunks(1);
    transport->commit(std::nullopt, "de");
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
    EXPECT_EQ(finals[0].formatted, "");
    EXPECT_EQ(finals[0].raw, "raw only");
    EXPECT_EQ(finals[0].message.value("type").toString(), "result");
    EXPECT_EQ(server->framesOfType("commit")[0].json(), (QJsonObject{{"type", "commit"}, {"language", "de"}}));
}

TEST_F(StreamingTransportTest, ChunksWhileConnectingAreFlushedInOrderBeforeLaterAudio) {
    server->setHandshakeDelayMs(300);
    make();
    transport->beginNewSession();  // disconnected: connects
    EXPECT_EQ(transport->state(), State::connecting);
    for (int i = 0; i < 5; ++i) transport->sendAudioChunk(numberedChunk(i));
    EXPECT_EQ(transport->pendingChunkCount(), 5);
    EXPECT_EQ(transport->chunksSent(), 0);

    ASSERT_TRUE(waitForState(State::streaming));
    EXPECT_EQ(transport->chunksSent(), 5);
    transport->sendAudioChunk(numberedChunk(5));
    ASSERT_TRUE(waitUntil([&] { return server->audioFrames().size() == 6; }));
    QList<int> order;
    for (const QByteArray& f : server->audioFrames()) order << numberOf(f);
    EXPECT_EQ(order, QList<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(loggedText().contains("StreamingTransport: Connected — flushing 5 buffered chunks"));
}

TEST_F(StreamingTransportTest, CommitWhileConnectingIsSentOnceAfterTheFlush) {
    server->setHandshakeDelayMs(250);
    make();
    transport->beginNewSession();
    transport->sendAudioChunk(numberedChunk(0));
    transport->sendAudioChunk(numberedChunk(1));
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
    EXPECT_TRUE(errors.isEmpty());

    const auto frames = server->frames();
    ASSERT_EQ(frames.size(), 3);  // no new_session: the connection is fresh
    EXPECT_TRUE(frames[0].binary);
    EXPECT_TRUE(frames[1].binary);
    EXPECT_EQ(frames[2].type(), "commit");
    const QString log = loggedText();
    EXPECT_TRUE(log.contains("StreamingTransport: Commit called while connecting — waiting for WS handshake..."));
    EXPECT_TRUE(log.contains("StreamingTransport: WS ready — committing now"));
}

TEST_F(StreamingTransportTest, CommitReportsWhenItCannotBeSent) {
    server->setHandshakeDelayMs(-1);  // the handshake never completes
    auto tuning = fastTuning();
    tuning.commitHandshakeWait = 500ms;  // runs out
    make(tuning);

    transport->commit(std::nullopt, "en");  // disconnected: refused at once, on the caller's thread
    ASSERT_EQ(errors, QStringList({"Cannot commit — not streaming (state: disconnected)"}));

    transport->beginNewSession();
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(errors[1], "WebSocket not ready for commit (state: connecting)");
    EXPECT_TRUE(
        loggedText().contains("StreamingTransport: WS not ready after wait (state=connecting) — commit failed"));

    server->releaseHandshakes();
    ASSERT_TRUE(waitForState(State::connected));
    EXPECT_EQ(server->commitCount(), 0);
}

TEST_F(StreamingTransportTest, SecondCommitOfASessionIsRefused) {
    server->setDefaultCommitReply(Reply::silence());
    make();
    streamChunks(1);
    transport->commit(std::nullopt, "en");
    transport->commit(std::nullopt, "en");
    EXPECT_EQ(errors, QStringList({"Cannot commit — not streaming (state: committed)"}));
    ASSERT_TRUE(waitUntil([&] { return server->commitCount() >= 1; }));
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(server->commitCount(), 1);
}

TEST_F(StreamingTransportTest, ServerErrorsAreDeliveredOrEndTheConnection) {
    make();
    streamChunks(1);
    server->sendJson({{"type", "error"}});
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors[0], "Unknown error");
    EXPECT_EQ(transport->state(), State::connected);
    EXPECT_EQ(server->handshakeCount(), 1);

    server->sendJson({{"type", "error"}, {"message", "quota exceeded"}, {"is_fatal", false}});
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 2; }));
    EXPECT_EQ(errors[1], "quota exceeded");

    transport->sendAudioChunk(numberedChunk(1));
    server->sendJson({{"type", "error"}, {"message", "backend gone"}, {"is_fatal", true}});
    ASSERT_TRUE(waitUntil([&] { return server->handshakeCount() == 2 && transport->state() == State::connected; }));
    EXPECT_EQ(errors.size(), 2);  // a fatal error is a lost connection, not an error report
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(loggedText().contains("StreamingTransport: Server error — backend gone (fatal: true)"));
}

TEST_F(StreamingTransportTest, MalformedMessagesAreIgnoredAndReceivingContinues) {
    make();
    streamChunks(1);
    server->sendText("not json");
    server->sendText("[1,2,3]");
    server->sendText(R"({"text":"no type"})");
    server->sendText(R"({"type":7,"text":"type not a string"})");
    server->sendText(R"({"type":"mystery"})");
    server->sendBinary(QByteArray("\xff\xfe\x00", 3));
    server->sendBinary(R"({"type":"partial","text":"via binary"})");
    server->sendText(R"({"type":"partial"})");
    ASSERT_TRUE(waitUntil([&] { return partials.size() == 2; }));
    EXPECT_EQ(partials, QStringList({"via binary", ""}));
    EXPECT_EQ(transport->state(), State::streaming);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(disconnects, 0);
}

// A message at the size cap is read; one byte more ends the connection like any other loss.
TEST_F(StreamingTransportTest, MessageSizeIsCappedAtTheLimit) {
    auto partialOfSize = [](qint64 size) {
        const QByteArray head = R"({"type":"partial","text":")", tail = R"("})";
        return QString::fromUtf8(head + QByteArray(size - head.size() - tail.size(), 'a') + tail);
    };
    make();
    streamChunks(1);
    server->sendText(partialOfSize(StreamingTransport::kMaxMessageBytes));
    ASSERT_TRUE(waitUntil([&] { return partials.size() == 1; }, testDeadline(10s)));
    EXPECT_EQ(partials[0].size(), StreamingTransport::kMaxMessageBytes - 28);
    EXPECT_EQ(disconnects, 0);

    server->sendText(partialOfSize(StreamingTransport::kMaxMessageBytes + 1));
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }, testDeadline(10s)));
    EXPECT_TRUE(transport->isSessionInterrupted());
    EXPECT_EQ(partials.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return server->handshakeCount() == 2 && transport->state() == State::connected; }));
}

TEST_F(StreamingTransportTest, ChunksThatCannotBeSentAreDropped) {
    server->setDefaultCommitReply(Reply::silence());
    make();
    transport->sendAudioChunk(numberedChunk(0));  // disconnected, nothing sent yet: logged each time
    transport->sendAudioChunk(numberedChunk(1));
    streamChunks(1);
    transport->commit(std::nullopt, "en");
    transport->sendAudioChunk(numberedChunk(2));  // after the commit: dropped silently
    transport->sendAudioChunk(numberedChunk(3));
    waitUntil([&] { return server->commitCount() == 1; });
    waitUntil([] { return false; }, 100ms);

    EXPECT_EQ(server->audioFrames().size(), 1);
    EXPECT_EQ(transport->chunksSent(), 1);
    EXPECT_EQ(
        loggedText().count("StreamingTransport: ⚠️ Dropping audio chunk — state=disconnected (not connected)"),
        2);
    EXPECT_FALSE(loggedText().contains("state=committed (not connected)"));
}

TEST_F(StreamingTransportTest, ResetSessionReturnsToConnected) {
    make();
    streamChunks(2);
    transport->resetSession();
    EXPECT_EQ(transport->state(), State::connected);
    EXPECT_EQ(transport->chunksSent(), 0);
    EXPECT_FALSE(transport->isSessionInterrupted());
}

TEST_F(StreamingTransportTest, CommitWithoutResultInTimeIsALoss) {
    server->scriptNextCommit(Reply::silence());
    auto tuning = fastTuning();
    tuning.commitResultTimeout = 1s;  // runs out
    make(tuning);
    streamChunks(1);
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }, testDeadline(3s)));
    EXPECT_TRUE(
        loggedText().contains("StreamingTransport: No result 1.0s after commit — treating the connection as lost"));
    EXPECT_TRUE(waitUntil([&] { return server->handshakeCount() == 2 && transport->state() == State::connected; }));
    EXPECT_TRUE(finals.isEmpty());
}

// A server that says it is still working on the commit (a model loading, a long recording) is
// waited for past the deadline: its result, late, is the dictation's, on the same connection.
// The deadline is a wait's (the time between two of its messages must not pass it on a busy
// machine), and the case waits it out twice over.
TEST_F(StreamingTransportTest, CommitTheServerIsStillWorkingOnIsWaitedFor) {
    server->scriptNextCommit(Reply::silence());
    server->scriptNextCommit(Reply::silence());
    const auto tuning = fastTuning();
    make(tuning);
    streamChunks(1);
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return server->commitCount() == 1; }));
    QTimer working;
    QObject::connect(&working, &QTimer::timeout, [&] { server->sendJson({{"type", "processing"}}); });
    working.start(300);
    waitUntil([] { return false; }, tuning.commitResultTimeout * 5 / 2);  // past the deadline, twice over
    working.stop();
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(transport->state(), State::committed);
    server->sendJson({{"type", "result"}, {"asr_text", "late words"}, {"llm_text", "Late words."}});
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
    EXPECT_EQ(finals[0].formatted, "Late words.");
    EXPECT_EQ(server->handshakeCount(), 1);
    // Once it stops saying so, the deadline runs again.
    transport->beginNewSession();
    transport->sendAudioChunk(numberedChunk(1));
    transport->commit(std::nullopt, "en");
    EXPECT_TRUE(waitUntil([&] { return disconnects == 1; }, testDeadline(3s)));
}

TEST_F(StreamingTransportTest, ResultOutsideACommittedSessionIsIgnored) {
    make();
    connectNow();
    server->sendJson({{"type", "result"}, {"asr_text", "stale"}, {"llm_text", "Stale."}});
    transport->beginNewSession();
    transport->sendAudioChunk(numberedChunk(0));
    server->sendJson({{"type", "result"}, {"asr_text", "stale"}, {"llm_text", "Stale."}});
    ASSERT_TRUE(waitUntil([&] { return loggedText().count("Ignoring result outside a committed session") == 2; }));
    EXPECT_TRUE(finals.isEmpty());
    EXPECT_EQ(transport->state(), State::streaming);
}

// A session reset while its commit was unanswered: the server's late answer to it arrives while
// the next dictation is committed, and must not be taken for that dictation's result.
TEST_F(StreamingTransportTest, LateResultOfAnAbandonedSessionIsNotDelivered) {
    server->scriptNextCommit(Reply::silence());
    Reply second = Reply::result("new words", "New words.");
    second.before.append(QJsonObject{{"type", "result"}, {"asr_text", "old words"}, {"llm_text", "Old words."}});
    server->scriptNextCommit(second);
    make();
    streamChunks(1);
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return server->commitCount() == 1; }));
    transport->resetSession();

    transport->beginNewSession();
    transport->sendAudioChunk(numberedChunk(1));
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
    waitUntil([] { return false; }, 100ms);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].formatted, "New words.");
}

// The abandoned commit is answered by a non-fatal error instead of a result: that error is its
// answer, so the next session's own result is still delivered, at once, and no error reaches the
// owner.
TEST_F(StreamingTransportTest, ErrorAnsweringAnAbandonedCommitIsNotDelivered) {
    server->scriptNextCommit(Reply::silence());
    Reply second = Reply::result("new words", "New words.");
    second.before.append(QJsonObject{{"type", "error"}, {"message", "stale"}, {"is_fatal", false}});
    server->scriptNextCommit(second);
    make();
    streamChunks(1);
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return server->commitCount() == 1; }));

    transport->beginNewSession();
    transport->sendAudioChunk(numberedChunk(1));
    transport->commit(std::nullopt, "en");
    ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
    EXPECT_EQ(finals[0].formatted, "New words.");
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(transport->state(), State::connected);
}

// The transport has taken the answer to a commit (a result, or an error that ends it), but its
// owner hears of it only on a later turn of the loop, and a new session begins in between (the
// user starts the next dictation at once): that answer is the given-up dictation's, not the new
// one's.
TEST_F(StreamingTransportTest, AnswerTakenJustBeforeANewSessionBeginsIsNotDelivered) {
    // Begins the session at the first queued call the loop delivers after the transport took the
    // answer, so before the call that would tell the owner.
    class BeginBeforeQueuedCalls final : public QObject {
    public:
        explicit BeginBeforeQueuedCalls(StreamingTransport& transport) : m_transport(transport) {}
        bool begun = false;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (!begun && event->type() == QEvent::MetaCall && m_transport.state() == State::connected) {
                begun = true;
                m_transport.beginNewSession();
            }
            return QObject::eventFilter(watched, event);
        }

    private:
        StreamingTransport& m_transport;
    };
    const struct {
        const char* name;
        Reply staleAnswer;
        const char* ignoredLine;
    } cases[] = {
        {"result", Reply::result("old words", "Old words."),
         "StreamingTransport: Ignoring the result of an abandoned session"},
        {"error", Reply::error("backend busy", false),
         "StreamingTransport: Ignoring the error of an abandoned session"},
    };
    make();
    streamChunks(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finals.clear();
        server->scriptNextCommit(c.staleAnswer);
        server->scriptNextCommit(Reply::result("new words", "New words."));
        BeginBeforeQueuedCalls filter(*transport);
        const qsizetype mark = logMark();
        QCoreApplication::instance()->installEventFilter(&filter);
        transport->commit(std::nullopt, "en");
        const bool begun = waitUntil([&] { return filter.begun; });
        QCoreApplication::instance()->removeEventFilter(&filter);
        ASSERT_TRUE(begun);
        ASSERT_TRUE(waitUntil([&] { return loggedTextSince(mark).contains(c.ignoredLine); }));
        EXPECT_TRUE(finals.isEmpty()) << finals.first().formatted.toStdString();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();

        // The new session's own answer is delivered.
        transport->sendAudioChunk(numberedChunk(1));
        transport->commit(std::nullopt, "en");
        ASSERT_TRUE(waitUntil([&] { return finals.size() == 1; }));
        EXPECT_EQ(finals[0].formatted, "New words.");
        EXPECT_EQ(disconnects, 0);
        // The next round's session.
        transport->beginNewSession();
        transport->sendAudioChunk(numberedChunk(2));
    }
}
