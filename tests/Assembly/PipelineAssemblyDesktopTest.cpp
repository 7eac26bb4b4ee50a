// The pipeline assembled exactly as the program assembles it, on the virtual desktop: its
// analytics reach the server's upload, its HTTP session is warmed at set-up and pings the server
// for every dictation, and its feedback sounds come out of the desktop's speakers.
#include "Assembly/DesktopAudio.h"
#include "Assembly/DesktopBackends.h"
#include "Assembly/PipelineAssembly.h"

#include "Auth/AuthManager.h"
#include "Core/Audio/MicTimingPredictor.h"
#include "Core/Audio/SoundManager.h"
#include "Core/Cloud/NetworkSession.h"
#include "Core/Desktop/AbstractAppDetector.h"
#include "Core/Services/Analytics.h"
#include "Core/Services/FeatureFlags.h"
#include "Foundation/AppPaths.h"
#include "Foundation/Clock.h"
#include "Foundation/StringShield.h"
#include "Foundation/UserDefaults.h"
#include "Platform/X11/X11KeyInjector.h"
#include "UI/Common/PaintedAccessibility.h"
#include "UI/Overlay/DictationOverlayView.h"

#include "support/ExtraMicrophone.h"
#include "support/FixtureApp.h"
#include "support/LogText.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/SinkMonitor.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QLabel>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Whether the history database's row of dictation `id` says it was pasted; nothing while the row
// is not written yet (or the database is busy).
std::optional<bool> savedPasteSuccess(const QUuid& id) {
    const QString path = AppPaths::dataDir() + QStringLiteral("/vantrose.sqlite");
    if (!QFile::exists(path)) return std::nullopt;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, 2000);
        SQLite::Statement query(db, "SELECT paste_success FROM history WHERE id = ?");
        query.bind(1, id.toString(QUuid::WithoutBraces).toUpper().toStdString());
        if (!query.executeStep()) return std::nullopt;
        return query.getColumn(0).getInt() != 0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class PipelineAssemblyDesktopTest : public ::testing::Test {
protected:
    // One server for the whole process: the analytics client reads its base once, when it is
    // first used.
    static void SetUpTestSuite() {
        if (!MicFeeder::available()) return;
        serverHolder = std::make_unique<LoopbackVendorServer>();
        if (!serverHolder->start()) return;
        serverHolder->setLLMProviders(QJsonObject{{"loopback", false}});
        UserDefaults::shared().setValue(QStringLiteral("cloudServerURL"), serverHolder->baseUrl());
        UserDefaults::shared().setValue(QStringLiteral("vantrose_cloud_server_url"), serverHolder->baseUrl());
    }
    static void TearDownTestSuite() { serverHolder.reset(); }

    void SetUp() override {
        if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual desktop (scripts/with-desktop.sh)";
        ASSERT_TRUE(serverHolder && serverHolder->port() != 0);
        ASSERT_EQ(Analytics::shared().serverURL(), server().baseUrl()) << "the analytics client was built earlier";
        SoundManager::setSoundsDirectory(QStringLiteral(VANTROSE_SOURCE_DIR "/resources/sounds"));
    }

    void TearDown() override {
        if (pipeline) pipeline->teardown();
        Clock::setCurrent(nullptr);
        if (!serverHolder) return;
        UserDefaults& defaults = UserDefaults::shared();
        defaults.setValue(QStringLiteral("cloudServerURL"), serverHolder->baseUrl());
        for (const QString& key : {AuthManager::accessTokenKey, AuthManager::refreshTokenKey}) defaults.remove(key);
    }

    // Says the sentence (the first by default) into the microphone while the pipeline listens;
    // waits for its record.
    void dictateOnce(const QString& sentence = SpeechFixture::sentences().first()) {
        ASSERT_TRUE(SpeechFixture::toolsAvailable()) << "flite and sox make the spoken sentence";
        const std::optional<QUuid> before =
            pipeline->lastResult() ? std::optional<QUuid>(pipeline->lastResult()->id) : std::nullopt;
        pipeline->startDictation();
        ASSERT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::listening; }, kLongWait))
            << loggedText().toStdString();
        std::vector<float> samples = SpeechFixture::silence(0.3);
        const std::vector<float> speech = SpeechFixture::speak(sentence);
        samples.insert(samples.end(), speech.begin(), speech.end());
        MicFeeder mic;
        mic.play(samples);
        ASSERT_TRUE(waitUntil([&] { return mic.finished(); }, kLongWait));
        pipeline->stopDictation();
        ASSERT_TRUE(waitUntil(
            [&] { return pipeline->lastResult().has_value() && pipeline->lastResult()->id != before; }, kLongWait))
            << loggedText().toStdString();
    }

    // Signed in on a service of its own that formats, with the program's pipeline set up against it;
    // then the service's formatting fails as `fault` makes it, and one dictation is spoken.
    void dictateWhileFormattingFails(const std::function<void(LoopbackVendorServer&)>& fault) {
        LoopbackVendorServer service;
        ASSERT_TRUE(service.start());
        service.setLLMProviders(QJsonObject{{"loopback", true}});
        const LoopbackVendorServer::TokenPair tokens = service.issueTokens();
        UserDefaults& defaults = UserDefaults::shared();
        defaults.setValue(AuthManager::accessTokenKey, tokens.accessToken);
        defaults.setValue(AuthManager::refreshTokenKey, tokens.refreshToken);
        defaults.setValue(QStringLiteral("cloudServerURL"), service.baseUrl());
        const qsizetype mark = loggedText().size();
        ASSERT_NO_FATAL_FAILURE(assembleAndSetUp(VantroseSettings(), service.baseUrl()));
        ASSERT_TRUE(loggedTextSince(mark).contains("Pipeline: Cloud LLM formatter available"))
            << loggedTextSince(mark).toStdString();

        fault(service);
        ASSERT_NO_FATAL_FAILURE(dictateOnce());

        // Recognised on this machine, formatted by rule, pasted and kept.
        const TranscriptionResult& result = *pipeline->lastResult();
        // The server's formatter failed, or it was not asked once the ping had found the server gone.
        EXPECT_TRUE(loggedTextSince(mark).contains("Pipeline: Formatter failed — ") ||
                    loggedTextSince(mark).contains(
                        "Pipeline: Recognising on this computer only — the service could not be reached"))
            << loggedTextSince(mark).toStdString();
        EXPECT_FALSE(loggedTextSince(mark).contains("Pipeline: Error — ")) << loggedTextSince(mark).toStdString();
        EXPECT_EQ(result.formatterUsed, "RuleBased");
        EXPECT_TRUE(result.usedFallbackFormatting);
        EXPECT_LE(SpeechFixture::wordErrorRate(SpeechFixture::sentences().first(), result.pastedText), 0.35)
            << result.pastedText.toStdString();
        EXPECT_TRUE(fixture.waitForText(result.pastedText, kLongWait)) << fixture.text().toStdString();
        ASSERT_FALSE(pipeline->recentResults().isEmpty());
        EXPECT_EQ(pipeline->recentResults().first().id, result.id);
    }

    // The program's pipeline over these stored settings, set up, with the fixture window focused.
    void assembleAndSetUp(VantroseSettings settings = VantroseSettings(), const QString& cloudServerURL = {}) {
        ASSERT_TRUE(fixture.start(kLongWait));
        ASSERT_TRUE(fixture.activate(kLongWait));
        settings.cloudServerURL = cloudServerURL.isEmpty() ? server().baseUrl() : cloudServerURL;
        pipeline = assembleDictationPipeline(*desktop, settings);
        bool setUp = false;
        auto setup = [](DictationPipeline* p, bool* done) -> QCoro::Task<> {
            co_await p->setup();
            *done = true;
        }(pipeline.get(), &setUp);
        ASSERT_TRUE(waitUntil([&] { return setUp; }, kLongWait));
        ASSERT_TRUE(waitUntil([] { return loggedText().contains("Pipeline: Setup complete"); }, kLongWait))
            << loggedText().toStdString();
    }

    // Every event name the server has received so far, after handing it whatever is queued.
    QStringList uploadedEventNames() {
        Analytics::shared().flush();
        QStringList names;
        for (const QJsonObject& event : server().receivedEvents()) names << event.value("event").toString();
        return names;
    }

    bool uploaded(const QStringList& expected) {
        return waitUntil(
            [&] {
                const QStringList names = uploadedEventNames();
                for (const QString& name : expected)
                    if (!names.contains(name)) return false;
                return true;
            },
            kLongWait);
    }

    static inline std::unique_ptr<LoopbackVendorServer> serverHolder;
    ManualClock clock;  // installed by the tests that drive time; outlives the pipeline's tear-down
    static LoopbackVendorServer& server() { return *serverHolder; }
    FixtureApp fixture{"AssemblyTarget", "assembly target"};
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    std::unique_ptr<DictationPipeline> pipeline;
};

TEST_F(PipelineAssemblyDesktopTest, ADictationPlaysItsSoundsPingsTheServerAndUploadsItsEvents) {
    ASSERT_TRUE(SpeechFixture::toolsAvailable()) << "flite and sox make the spoken sentence";
    SinkMonitor speakers;
    ASSERT_TRUE(speakers.start()) << "parec cannot record the test desktop's speakers";
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp());

    // Set-up warmed the shared session: a health request carrying its default headers.
    ASSERT_TRUE(waitUntil([] { return NetworkSession::shared().isWarmed(); }, kLongWait)) << loggedText().toStdString();
    EXPECT_TRUE(loggedText().contains("NetworkSession: Connection pre-warmed to " + server().baseUrl()));
    bool warmUpSeen = false;
    for (const RecordedRequest& request : server().requests(server().paths().health))
        warmUpSeen |= request.header(StringShield::hdrDeviceID().toUtf8()) == Analytics::shared().deviceID().toUtf8();
    EXPECT_TRUE(warmUpSeen);

    // The polish state and the command mode around it.
    ASSERT_TRUE(pipeline->polishEngine());
    ASSERT_TRUE(pipeline->commandMode());
    EXPECT_EQ(pipeline->commandMode()->polishEngine(), pipeline->polishEngine());
    EXPECT_TRUE(pipeline->polishEngine()->historyStore());
    EXPECT_EQ(pipeline->polishEngine()->ollamaEndpoint(), pipeline->settings().ollamaEndpoint);

    // The start sound is heard as recording begins.
    speakers.reset();
    pipeline->startDictation();
    ASSERT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::listening; }, kLongWait))
        << loggedText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return speakers.loudSamples() > 0; }, kLongWait)) << "no start sound";

    std::vector<float> samples = SpeechFixture::silence(0.3);
    const std::vector<float> speech = SpeechFixture::speak(SpeechFixture::sentences().first());
    samples.insert(samples.end(), speech.begin(), speech.end());
    MicFeeder mic;
    mic.play(samples);
    ASSERT_TRUE(waitUntil([&] { return mic.finished(); }, kLongWait));

    // Stop and paste sounds; the dictation's record carries the ping measured at its start.
    speakers.reset();
    pipeline->stopDictation();
    ASSERT_TRUE(waitUntil([&] { return pipeline->lastResult().has_value(); }, kLongWait)) << loggedText().toStdString();
    const std::optional<double> ping = pipeline->lastResult()->latencyMetrics.backendPingTimeAtStreamStartMs;
    ASSERT_TRUE(ping.has_value());
    EXPECT_GE(*ping, 0.0);
    EXPECT_TRUE(waitUntil([&] { return speakers.loudSamples() > 0; }, kLongWait)) << "no stop or paste sound";

    EXPECT_TRUE(uploaded({"dictation_started", "dictation_completed", "dictation_latency"}))
        << uploadedEventNames().join(' ').toStdString();
    for (const QJsonObject& event : server().receivedEvents()) {
        EXPECT_EQ(event.value("device_id").toString(), Analytics::shared().deviceID());
        if (event.value("event") == "dictation_completed") {
            EXPECT_EQ(event.value("properties").toObject().value("asr_tier").toString(),
                      pipeline->lastResult()->asrTierUsed);
        }
    }
}

// The user still holds Ctrl past the paste's wait for the keys to come up: the paste keys go all
// the same, without it (the field gets Ctrl+V once, not the user's Ctrl with the chord's), and
// Ctrl is down again after, as the user still holds it.
TEST_F(PipelineAssemblyDesktopTest, APasteGoesOnceWhileTheUserHoldsCtrlOnAndLeavesItDown) {
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp());
    X11KeyInjector user{testXDisplay()};
    const uint8_t ctrl = user.keycodeForKeysym(XK_Control_L);
    ASSERT_TRUE(ctrl && user.sendKey(ctrl, true));
    struct Release {
        X11KeyInjector& keys;
        uint8_t key;
        ~Release() { keys.sendKey(key, false); }
    } release{user, ctrl};
    const qsizetype mark = loggedText().size();
    ASSERT_NO_FATAL_FAILURE(dictateOnce());
    ASSERT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::idle; }, kLongWait))
        << loggedText().toStdString();
    const QString pasted = pipeline->lastResult()->pastedText;
    ASSERT_FALSE(pasted.trimmed().isEmpty());
    EXPECT_TRUE(loggedTextSince(mark).contains(QStringLiteral("Keys still held after 1000 ms")));
    EXPECT_FALSE(loggedTextSince(mark).contains(QStringLiteral("Pipeline: Not pasted")));
    EXPECT_TRUE(fixture.waitForText(pasted, kLongWait)) << fixture.text().toStdString();
    EXPECT_TRUE(user.modifierKeyHeld()) << "Ctrl was not pressed again";
}

// A paste that no program takes, with the real paste keys and real windows: with no window
// focused (every one minimised), or into a field whose editing is off. The pill says "Not pasted"
// (drawn and to a screen reader), the history row says not pasted, and the text waits on the
// clipboard. The next dictation into an editable field lands, and gives that text back after it.
TEST_F(PipelineAssemblyDesktopTest, APasteNobodyTakesIsNotPastedAndItsTextOutlivesTheNextPaste) {
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp());
    const std::unique_ptr<AbstractWindowTracker> tracker = desktop->makeWindowTracker();
    ASSERT_TRUE(tracker->start([](const ActiveWindowInfo&) {}));

    // The pill as the program shows it: a panel that never takes the focus.
    DictationOverlayView pill(*pipeline);
    pill.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                        Qt::X11BypassWindowManagerHint);
    pill.setAttribute(Qt::WA_ShowWithoutActivating);
    pill.show();
    // What a screen reader hears of the pill, taken as a notice comes up (it is shown for a few
    // seconds only), and what the pill draws of it.
    struct Shown {
        QString drawn;
        QString spoken;
    };
    std::optional<Shown> notice;
    const auto takeNotice = [&] {
        if (pipeline->status() != DictationStatus::error || !pipeline->errorMessage()) return;
        QString spoken;
        for (QLabel* label : pill.findChildren<QLabel*>())
            if (dynamic_cast<TextStandIn*>(label) && label->isVisible())
                spoken = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        notice = Shown{pill.shownNotice(), spoken};
    };
    QObject::connect(&pipeline->publisher(), &StatusPublisher::errorMessageChanged, &pill, takeNotice);
    QObject::connect(&pipeline->publisher(), &StatusPublisher::statusChanged, &pill, takeNotice);

    const struct {
        const char* name;
        bool readOnlyField;
    } rows[] = {{"no window has the focus", false}, {"a read-only field", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<FixtureApp> readOnly;
        if (row.readOnlyField) {
            FixtureApp::Options options;
            options.wmClass = QStringLiteral("ReadOnlyTarget");
            options.title = QStringLiteral("read-only target");
            options.readOnly = true;
            readOnly = std::make_unique<FixtureApp>(options);
            ASSERT_TRUE(readOnly->start(kLongWait));  // shown, and its field has the focus
        } else {
            const QByteArray clients = runTool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST"});
            const qsizetype hash = clients.indexOf('#');
            ASSERT_GE(hash, 0) << clients.toStdString();
            for (const QByteArray& id : clients.mid(hash + 1).split(','))
                runTool(QStringLiteral("xdotool"),
                        {"windowminimize", QString::number(id.trimmed().toULong(nullptr, 16))});
            ASSERT_TRUE(waitUntil([&] { return !tracker->queryNow().has_value(); }, kLongWait))
                << "still active: " << tracker->queryNow()->appName.toStdString();
        }

        const qsizetype mark = loggedText().size();
        notice.reset();
        ASSERT_NO_FATAL_FAILURE(dictateOnce(SpeechFixture::sentences().at(0)));
        const TranscriptionResult left = *pipeline->lastResult();
        ASSERT_FALSE(left.pastedText.trimmed().isEmpty());
        EXPECT_TRUE(loggedTextSince(mark).contains("TextInserter: No program read the pasted text within 2000 ms"))
            << loggedTextSince(mark).toStdString();
        ASSERT_TRUE(waitUntil([&] { return notice.has_value(); }, kLongWait)) << loggedTextSince(mark).toStdString();
        EXPECT_TRUE(notice->spoken.startsWith(QStringLiteral("Not pasted: "))) << notice->spoken.toStdString();
        EXPECT_TRUE(notice->spoken.contains(QStringLiteral("on the clipboard"))) << notice->spoken.toStdString();
        // The pill grows to make room for the notice; it is drawn whole once it has.
        EXPECT_TRUE(waitUntil(
            [&] {
                if (pipeline->status() == DictationStatus::error) notice->drawn = pill.shownNotice();
                return notice->drawn == notice->spoken;
            },
            kLongWait))
            << notice->drawn.toStdString();
        std::optional<bool> pasteSuccess;
        EXPECT_TRUE(waitUntil([&] { return (pasteSuccess = savedPasteSuccess(left.id)).has_value(); }, kLongWait));
        EXPECT_EQ(pasteSuccess, std::optional<bool>(false));
        EXPECT_EQ(clipboardText(), left.pastedText.toUtf8());
        if (readOnly) {
            EXPECT_EQ(readOnly->text(), QString());
        }
        readOnly.reset();

        // The next dictation lands in an editable field; the text left for the user comes back.
        ASSERT_TRUE(fixture.activate(kLongWait));
        const QString before = fixture.text();
        ASSERT_NO_FATAL_FAILURE(dictateOnce(SpeechFixture::sentences().at(1)));
        const QString landed = pipeline->lastResult()->pastedText;
        EXPECT_TRUE(waitUntil([&] { return fixture.text() == before + landed; }, kLongWait))
            << fixture.text().toStdString();
        EXPECT_TRUE(waitUntil([&] { return savedPasteSuccess(pipeline->lastResult()->id) == true; }, kLongWait));
        EXPECT_TRUE(waitUntil([&] { return clipboardText() == left.pastedText.toUtf8(); }, kLongWait))
            << clipboardText().toStdString() << "\n"
            << loggedTextSince(mark).toStdString();
        EXPECT_FALSE(loggedTextSince(mark).contains("cleared instead of restoring"))
            << loggedTextSince(mark).toStdString();
        EXPECT_FALSE(loggedTextSince(mark).contains("No saved clipboard to restore, cleared"));
        ASSERT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::idle; }, kLongWait));
    }
}

// The local service stopped while signed in: the formatter's request is refused.
TEST_F(PipelineAssemblyDesktopTest, WithTheServiceStoppedTheRecognisedWordsArePastedFormattedByRule) {
    dictateWhileFormattingFails([](LoopbackVendorServer& service) { service.stop(); });
}

// The service gone, with the real streaming connection: once a dictation's ping has found it
// gone, the next dictations open no stream, so nothing reconnects and no chunk is dropped line
// by line; their words are pasted as before.
TEST_F(PipelineAssemblyDesktopTest, WithTheServiceGoneTheNextDictationsOpenNoStream) {
    LoopbackVendorServer service;
    ASSERT_TRUE(service.start());
    const LoopbackVendorServer::TokenPair tokens = service.issueTokens();
    UserDefaults& defaults = UserDefaults::shared();
    defaults.setValue(AuthManager::accessTokenKey, tokens.accessToken);
    defaults.setValue(AuthManager::refreshTokenKey, tokens.refreshToken);
    defaults.setValue(QStringLiteral("cloudServerURL"), service.baseUrl());
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp(VantroseSettings(), service.baseUrl()));
    service.stop();
    ASSERT_NO_FATAL_FAILURE(dictateOnce());
    ASSERT_TRUE(loggedText().contains("Pipeline: Service unreachable")) << loggedText().toStdString();

    const qsizetype mark = loggedText().size();
    for (int dictation = 0; dictation < 2; ++dictation) {
        ASSERT_NO_FATAL_FAILURE(dictateOnce(SpeechFixture::sentences().at(dictation + 1)));
        const QString pasted = pipeline->lastResult()->pastedText;
        EXPECT_FALSE(pasted.trimmed().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return fixture.text().endsWith(pasted); }, kLongWait))
            << fixture.text().toStdString();
        ASSERT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::idle; }, kLongWait));
    }
    const QString log = loggedTextSince(mark);
    EXPECT_EQ(log.count("Pipeline: Not streaming — the service could not be reached at the last try"), 2)
        << log.toStdString();
    EXPECT_EQ(log.count("Dropping audio chunk"), 0) << log.toStdString();
    EXPECT_EQ(log.count("beginNewSession — state="), 0) << log.toStdString();
}

// The account server no longer accepts the token: the formatter's request is answered 401.
TEST_F(PipelineAssemblyDesktopTest, WithTheTokenRefusedTheRecognisedWordsArePastedFormattedByRule) {
    dictateWhileFormattingFails([](LoopbackVendorServer& service) {
        service.scriptAlways("POST", service.paths().format, LoopbackReply::error(401, "Not authenticated"));
    });
}

// "Play feedback sounds" as the speakers hear it: switched off, a dictation's start plays nothing;
// switched on again it plays at once; the feature switch in Vantrose.conf, where set, wins.
TEST_F(PipelineAssemblyDesktopTest, TheSoundSwitchIsObeyedAtOnceAndTheFeatureSwitchWins) {
    SinkMonitor speakers;
    ASSERT_TRUE(speakers.start()) << "parec cannot record the test desktop's speakers";
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp());
    // The loud samples the speakers give for a dictation's start: once every sound has ended and
    // half a second more has come out of them, whatever was played has been heard.
    const auto heardAtStart = [&]() -> long {
        speakers.reset();
        pipeline->startDictation();
        EXPECT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::listening; }, kLongWait));
        EXPECT_TRUE(waitUntil([] { return desktopSounds().activeSoundCount() == 0; }, kLongWait));
        const long ended = speakers.samples();
        EXPECT_TRUE(waitUntil([&] { return speakers.samples() >= ended + 8000; }, kLongWait));
        pipeline->cancelDictation();
        EXPECT_TRUE(waitUntil([&] { return pipeline->status() == DictationStatus::idle; }, kLongWait));
        return speakers.loudSamples();
    };
    EXPECT_GT(heardAtStart(), 0);
    pipeline->updateSettings([](VantroseSettings& s) { s.soundsEnabled = false; });
    EXPECT_EQ(heardAtStart(), 0);

    const QString featureSwitch = QStringLiteral("vantrose_feature_flags/sound-effects");
    UserDefaults::shared().setValue(featureSwitch, true);
    FeatureFlags::reloadForTesting();
    EXPECT_GT(heardAtStart(), 0);
    UserDefaults::shared().remove(featureSwitch);
    FeatureFlags::reloadForTesting();

    pipeline->updateSettings([](VantroseSettings& s) { s.soundsEnabled = true; });
    EXPECT_GT(heardAtStart(), 0);
}

// The microphone chosen before the restart records from the first dictation. Unplugged, the
// default records (its start-up filed under the default) and the choice stays; plugged in again,
// it records once more.
TEST_F(PipelineAssemblyDesktopTest, TheStoredMicrophoneRecordsAndItsTimingsAreItsOwn) {
    ExtraMicrophone usb(QStringLiteral("vantrose_usb_mic"));
    ASSERT_TRUE(usb.plugIn());
    VantroseSettings stored;
    stored.selectedMicUID = usb.uid();
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp(stored));
    MicTimingPredictor& timings = MicTimingPredictor::shared();

    // One dictation: a tone played into `fifo` must reach the pipeline (a pipe source is silent
    // while nobody writes it, so only the device that records hears it).
    const auto recordsFrom = [&](const QString& fifo) {
        pipeline->startDictation();
        if (!waitUntil([&] { return pipeline->status() == DictationStatus::listening; }, kLongWait)) return false;
        std::vector<float> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 440 * i / 16000.0));
        MicFeeder feeder(fifo);
        feeder.play(tone);
        const bool heard = waitUntil([&] { return pipeline->rawAudioLevel() > 0.5f; }, testDeadline(10s));
        feeder.wait();
        pipeline->cancelDictation();
        waitUntil([&] { return pipeline->status() == DictationStatus::idle; }, kLongWait);
        return heard;
    };
    const QString defaultFifo = qEnvironmentVariable("VANTROSE_MIC_FIFO");
    const qsizetype usbStarts = timings.timings(usb.uid()).size();
    const qsizetype defaultStarts = timings.timings(QStringLiteral("system-default")).size();

    EXPECT_TRUE(recordsFrom(usb.fifoPath())) << loggedText().toStdString();
    EXPECT_EQ(timings.timings(usb.uid()).size(), usbStarts + 1);

    ASSERT_TRUE(usb.unplug());
    EXPECT_TRUE(recordsFrom(defaultFifo));
    EXPECT_EQ(timings.timings(QStringLiteral("system-default")).size(), defaultStarts + 1);
    EXPECT_EQ(timings.timings(usb.uid()).size(), usbStarts + 1);
    EXPECT_EQ(pipeline->settings().selectedMicUID, usb.uid());

    ASSERT_TRUE(usb.plugIn());
    EXPECT_TRUE(recordsFrom(usb.fifoPath()));
    EXPECT_EQ(timings.timings(usb.uid()).size(), usbStarts + 2);
}

// A burst of typing in another window makes a reminder; its events and the pipeline's answer to
// the dismissal reach the server's upload.
TEST_F(PipelineAssemblyDesktopTest, TypingReminderEventsReachTheUpload) {
    Clock::setCurrent(&clock);
    ASSERT_NO_FATAL_FAILURE(assembleAndSetUp());

    AbstractAppDetector& detector = pipeline->appDetector();
    ASSERT_TRUE(waitUntil(
        [&] {
            detector.updateActiveApp();
            return detector.activeApp().has_value() && !detector.activeApp()->bundleId.isEmpty();
        },
        kLongWait));
    const QString bundleId = detector.activeApp()->bundleId;

    // One key a second of the reminder's clock: the burst reaches its length after twenty.
    X11KeyInjector keys{testXDisplay()};
    const uint8_t a = keys.keycodeForKeysym(XK_a);
    ASSERT_NE(a, 0);
    TypingReminderEngine& engine = pipeline->typingReminders().engine();
    for (int typed = 1; typed <= 25 && !pipeline->typingSuggestion(); ++typed) {
        const int before = engine.burstCharacters(bundleId);
        ASSERT_TRUE(keys.sendKey(a, true));
        ASSERT_TRUE(keys.sendKey(a, false));
        ASSERT_TRUE(waitUntil(
            [&] { return engine.burstCharacters(bundleId) != before || pipeline->typingSuggestion(); }, kLongWait))
            << "key " << typed << " was not counted";
        clock.advance(std::chrono::seconds(1));
    }
    ASSERT_TRUE(pipeline->typingSuggestion()) << loggedText().toStdString();
    EXPECT_EQ(pipeline->typingSuggestion()->bundleId, bundleId);
    pipeline->dismissTypingSuggestion(false);

    EXPECT_TRUE(uploaded({"typing_reminder_shown", "typing_reminder_dismissed", "typing_reminder_dismiss_trigger"}))
        << uploadedEventNames().join(' ').toStdString();
    for (const QJsonObject& event : server().receivedEvents()) {
        if (event.value("event").toString().startsWith("typing_reminder")) {
            EXPECT_EQ(event.value("properties").toObject().value("bundle_id").toString(), bundleId);
        }
    }
}

}  // namespace
