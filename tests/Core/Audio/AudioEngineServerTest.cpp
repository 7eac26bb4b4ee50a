// The audio engine over a scripted audio server: what it asks the server for, how it cuts what the
// server delivers, and how a server's refusal reaches the caller.
#include "Core/Audio/AudioEngine.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Answers with the sources it is given; a record either fails with `refusal` or hands the test
// the stream's data callback, which the test then drives as the server's thread would.
class ScriptedAudioServer final : public AbstractAudioServer {
public:
    std::vector<Source> devices;
    bool silent = false;  // the listing is not answered in time
    QString refusal;      // non-empty: every record fails with it
    QByteArray defaultName = "mic";

    QByteArray askedFor;  // the source the last record named
    int records = 0;
    RecordCallback deliver;

    std::optional<std::vector<Source>> sources() override {
        if (silent) return std::nullopt;
        return devices;
    }
    std::unique_ptr<Recording> record(const QByteArray& source, int, std::size_t, RecordCallback onData,
                                      FailureCallback, QString* failure) override {
        ++records;
        askedFor = source;
        if (!refusal.isEmpty()) {
            if (failure) *failure = refusal;
            return nullptr;
        }
        deliver = std::move(onData);
        return std::make_unique<Stream>(*this, source.isEmpty() ? defaultName : source);
    }
    bool play(QByteArray, int, int, float, std::function<void()>) override { return false; }

private:
    class Stream final : public Recording {
    public:
        Stream(ScriptedAudioServer& server, QByteArray name) : m_server(server), m_name(std::move(name)) {}
        ~Stream() override { m_server.deliver = nullptr; }
        QByteArray sourceName() const override { return m_name; }
        void finish() override {}

    private:
        ScriptedAudioServer& m_server;
        QByteArray m_name;
    };
};

std::vector<AbstractAudioServer::Source> twoMicrophones() {
    return {{"mic", "Built-in", true}, {"usb", "Headset", false}};
}

}  // namespace

// However the server slices the bytes, even through the middle of a sample, the engine hands on
// every sample unchanged and in order, in whole 640-sample chunks.
TEST(AudioEngineServerTest, SamplesSplitAcrossDeliveriesArriveWhole) {
    for (std::size_t slice : {std::size_t(1), std::size_t(3), std::size_t(6), std::size_t(2561)}) {
        ScriptedAudioServer server;
        server.devices = twoMicrophones();
        AudioEngine engine(server);
        std::vector<float> received;
        engine.onAudioChunk = [&](const AudioChunk& chunk, float) {
            EXPECT_EQ(chunk.size(), AudioChunker::kChunkSize);
            received.insert(received.end(), chunk.begin(), chunk.end());
        };
        engine.startRecording();
        ASSERT_TRUE(server.deliver);

        std::vector<float> sent(3 * AudioChunker::kChunkSize + 17);
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = float(i) / float(sent.size()) - 0.5f;
        QByteArray bytes(reinterpret_cast<const char*>(sent.data()), qsizetype(sent.size() * sizeof(float)));
        for (qsizetype at = 0; at < bytes.size(); at += qsizetype(slice))
            server.deliver(bytes.constData() + at,
                           std::size_t(std::min<qsizetype>(qsizetype(slice), bytes.size() - at)));
        engine.stopRecording();

        sent.resize(3 * AudioChunker::kChunkSize);  // the last partial chunk goes with the capture
        EXPECT_EQ(received, sent) << "slices of " << slice << " bytes";
    }
}

// The engine records from the server it was handed and asks it for the chosen microphone only
// while that one is connected.
TEST(AudioEngineServerTest, AsksItsOwnServerForTheChosenOrTheDefaultSource) {
    struct Case {
        const char* name;
        std::optional<QString> chosen;
        QByteArray askedFor;
        QString active;
        std::optional<QString> openedChosen;
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, "", "mic", std::nullopt},
        {"a connected microphone", QStringLiteral("usb"), "usb", "usb", QStringLiteral("usb")},
        {"a microphone gone", QStringLiteral("gone"), "", "mic", std::nullopt},
    };
    for (const Case& c : cases) {
        ScriptedAudioServer server;
        server.devices = twoMicrophones();
        AudioEngine engine(server);
        engine.selectedDeviceUID = c.chosen;
        engine.startRecording();
        EXPECT_EQ(server.askedFor, c.askedFor) << c.name;
        EXPECT_EQ(engine.activeDeviceUID(), c.active) << c.name;
        EXPECT_EQ(engine.openedChosenDeviceUID(), c.openedChosen) << c.name;
        EXPECT_EQ(engine.inputDevices().size(), 2u) << c.name;
        engine.stopRecording();
    }
}

// A server without microphones, one that does not answer (not told as a missing microphone) or
// one that refuses the stream is a clear error naming why; the engine stays idle and starts once
// the server records again.
TEST(AudioEngineServerTest, AServerThatCannotRecordIsAClearError) {
    struct Case {
        const char* name;
        bool microphones;
        bool silent;
        QString refusal;
        AudioEngineError::Code code;
        const char* message;
    };
    const Case cases[] = {
        {"no microphone", false, false, {}, AudioEngineError::Code::noInputDevice, "No microphone input device found"},
        {"a server that does not answer",
         true,
         true,
         {},
         AudioEngineError::Code::captureStartFailed,
         "Failed to start audio capture: no audio server answers"},
        {"a refused stream", true, false, QStringLiteral("the audio server did not answer in time"),
         AudioEngineError::Code::captureStartFailed,
         "Failed to start audio capture: the audio server did not answer in time"},
    };
    for (const Case& c : cases) {
        ScriptedAudioServer server;
        if (c.microphones) server.devices = twoMicrophones();
        server.silent = c.silent;
        server.refusal = c.refusal;
        AudioEngine engine(server);
        try {
            engine.startRecording();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const AudioEngineError& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
        EXPECT_FALSE(engine.isRecording()) << c.name;

        server.devices = twoMicrophones();
        server.silent = false;
        server.refusal.clear();
        engine.startRecording();
        EXPECT_TRUE(engine.isRecording()) << c.name;
        engine.stopRecording();
    }
}
