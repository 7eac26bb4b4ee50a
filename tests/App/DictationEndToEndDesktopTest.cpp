// The built program on the virtual desktop, dictating for real: Right Alt held through XTest, a
// spoken sentence played into the virtual microphone, the text pasted into the fixture window.
#include "Assembly/DesktopBackends.h"
#include "Auth/AuthManager.h"
#include "Core/Services/SettingsStore.h"
#include "Foundation/AppPaths.h"
#include "Foundation/UserDefaults.h"
#include "Models/VantroseSettings.h"
#include "Platform/ContextReader.h"
#include "Platform/X11/X11KeyInjector.h"

#include "support/AtspiFixtureProcess.h"
#include "support/DesktopDictation.h"
#include "support/FakeAppDetector.h"
#include "support/FixtureApp.h"
#include "support/LiveMicrophone.h"
#include "support/LoopbackStreamingServer.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/ProgramUnderTest.h"
#include "support/RecogniserAlone.h"
#include "support/SaveTargetsManager.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

#include <QCoro/QCoroTask>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The metrics log's events, one object a line.
QList<QJsonObject> metricsEvents() {
    QList<QJsonObject> events;
    for (const QString& line : readFile(AppPaths::logDir() + "/metrics.jsonl").split('\n', Qt::SkipEmptyParts))
        events << QJsonDocument::fromJson(line.toUtf8()).object();
    return events;
}

QStringList metricsEventNames(const QString& traceID) {
    QStringList names;
    for (const QJsonObject& e : metricsEvents())
        if (e.value("trace_id").toString() == traceID) names << e.value("event").toString();
    return names;
}

// The focused text field of process `pid`, read through the accessibility bus.
std::optional<TextFieldContext> focusedField(qint64 pid) {
    FakeAppDetector detector;
    detector.frontApp = FakeAppDetector::app(QStringLiteral("Field"), QStringLiteral("field"), std::int32_t(pid));
    detector.updateActiveApp();
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    ContextReader reader{*desktop, &detector};
    return QCoro::waitFor(reader.readFocusedTextField());
}

// The process of the window the window manager reports as active; 0 when unknown.
qint64 activeWindowPid() {
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")})
        .trimmed()
        .toLongLong();
}

struct HistoryRow {
    QString traceID;
    QString asrText;
    QString pastedText;
};

// The dictations the program has saved so far. The program writes from its own process, so a
// read may meet the database busy or not yet created: that reads as nothing saved yet.
QList<HistoryRow> historyRows() {
    const QString path = AppPaths::dataDir() + "/vantrose.sqlite";
    if (!QFile::exists(path)) return {};
    QList<HistoryRow> rows;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY, 2000);
        SQLite::Statement query(db, "SELECT trace_id, asr_text, pasted_text FROM history");
        while (query.executeStep())
            rows.append({QString::fromStdString(query.getColumn(0).getString()),
                         QString::fromStdString(query.getColumn(1).getString()),
                         QString::fromStdString(query.getColumn(2).getString())});
    } catch (const std::exception&) {
        return {};
    }
    return rows;
}

class DictationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual microphone (scripts/with-desktop.sh)";
        ASSERT_TRUE(SpeechFixture::toolsAvailable()) << "flite and sox make the spoken sentence";
        ASSERT_TRUE(ProgramUnderTest::isBuilt());
        ASSERT_TRUE(server.start());
        // Each case starts from no logs, no history and no settings, also when one process runs them all.
        QDir(AppPaths::logDir()).removeRecursively();
        QDir(AppPaths::dataDir()).removeRecursively();
    }

    void TearDown() override {
        if (app) {
            EXPECT_EQ(app->state(), QProcess::Running) << "the program ended during the dictation";
        }
        // A program left running would answer the next test's start as the running instance.
        if (app) app->stop();
    }

    void seedAccountAndSettings() { seedSignedInAccount(server); }

    // Starts the program and waits until its pipeline listens for the hotkey and its start-up
    // windows are up, so none of them takes the focus from the fixture later.
    void launch() {
        app = std::make_unique<ProgramUnderTest>();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(app->waitForLog("Pipeline: Setup complete"));
        EXPECT_TRUE(programLog().contains("Pipeline: Keyboard monitor: true")) << programLog().toStdString();
        ASSERT_TRUE(app->waitForHub());
    }

    // The fixture's field, focused, with the user's own text on the clipboard.
    void prepareTarget() {
        ASSERT_TRUE(fixture.start(kLongWait));
        ASSERT_TRUE(fixture.activate(kLongWait));
        clipboardOwner = startTool("xclip", {"-selection", "clipboard", "-i"}, kUserClipboard);
        ASSERT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait));
    }

    // Holds Right Alt, speaks the sentence into the microphone, lets go.
    void dictate(const QString& sentence) {
        const QString failure = holdKeyAndSpeak([this](bool down) { return keys.sendKey(kRightAlt, down); },
                                                [] { return programLog().contains("Pipeline: Listening (mic:"); },
                                                spokenSentence(sentence), kLongWait);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().toStdString();
    }

    // The one dictation the program saved, once it is in the database.
    std::optional<HistoryRow> savedDictation() {
        QList<HistoryRow> rows;
        waitUntil([&] { return !(rows = historyRows()).isEmpty(); }, kLongWait);
        EXPECT_EQ(rows.size(), 1);
        if (rows.isEmpty()) return std::nullopt;
        return rows.first();
    }

    static constexpr const char* kUserClipboard = "the user's own clipboard";

    LoopbackVendorServer server;
    std::unique_ptr<ProgramUnderTest> app;
    FixtureApp fixture{"DictationTarget", "dictation target"};
    std::unique_ptr<QProcess> clipboardOwner;
    X11KeyInjector keys{testXDisplay()};
};

TEST_F(DictationEndToEndTest, OnDeviceRecognitionPastesTheFormattedSentenceAndKeepsTheClipboard) {
    // No language model behind the server: the text is formatted on this machine, by rule.
    server.setLLMProviders(QJsonObject{{"loopback", false}});
    ASSERT_NO_FATAL_FAILURE(seedAccountAndSettings());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(prepareTarget());

    const QString sentence = SpeechFixture::sentences().first();
    ASSERT_NO_FATAL_FAILURE(dictate(sentence));

    // One paste chord puts the whole text in at once.
    ASSERT_TRUE(waitUntil([&] { return !fixture.text().isEmpty(); }, kLongWait)) << programLog().toStdString();
    const QString pasted = fixture.text();
    EXPECT_TRUE(pasted.front().isUpper()) << pasted.toStdString();
    EXPECT_TRUE(pasted.endsWith('.')) << pasted.toStdString();
    EXPECT_LE(SpeechFixture::wordErrorRate(sentence, pasted), 0.35) << pasted.toStdString();
    EXPECT_TRUE(programLog().contains("Pipeline: ASR [secondary-batch]")) << programLog().toStdString();

    // The user's clipboard comes back once the paste is done with it.
    EXPECT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait))
        << clipboardText().toStdString();

    const std::optional<HistoryRow> saved = savedDictation();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pastedText, pasted);
    EXPECT_FALSE(saved->asrText.isEmpty());
    EXPECT_TRUE(programLog().contains("Pipeline: Complete — ")) << programLog().toStdString();
    EXPECT_TRUE(waitUntil([&] { return metricsEventNames(saved->traceID).contains("dictation.complete"); }, kLongWait));
    EXPECT_TRUE(metricsEventNames(saved->traceID).contains("dictation.start"));
}

TEST_F(DictationEndToEndTest, TheStreamingServersTextIsPasted) {
    LoopbackStreamingServer streaming(server);
    const QString serverText = QStringLiteral("Streamed text from the loopback server.");
    streaming.setDefaultCommitReply(LoopbackStreamingServer::CommitReply::result(
        QStringLiteral("streamed text from the loopback server"), serverText));
    ASSERT_NO_FATAL_FAILURE(seedAccountAndSettings());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(prepareTarget());

    ASSERT_NO_FATAL_FAILURE(dictate(SpeechFixture::sentences().first()));

    EXPECT_TRUE(fixture.waitForText(serverText, kLongWait)) << "field: " << fixture.text().toStdString() << "\n"
                                                            << programLog().toStdString();
    EXPECT_EQ(streaming.commitCount(), 1);
    EXPECT_FALSE(streaming.audioFrames().isEmpty());
    EXPECT_TRUE(programLog().contains("Pipeline: Committing via WebSocket")) << programLog().toStdString();
    EXPECT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait))
        << clipboardText().toStdString();

    const std::optional<HistoryRow> saved = savedDictation();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pastedText, serverText);
    EXPECT_TRUE(programLog().contains("Pipeline: Streaming complete — ")) << programLog().toStdString();
    EXPECT_TRUE(waitUntil([&] { return metricsEventNames(saved->traceID).contains("dictation.start"); }, kLongWait));
}

// The text already in a field decides how a dictation continues it: after a clause (a letter or
// a comma) it goes on in lower case after one space, after a sentence end it starts a sentence,
// in an empty field it stands alone. In a GTK field and in a Qt field, read through the
// accessibility bus as the program reads them.
TEST_F(DictationEndToEndTest, AContinuationLandsInLowerCaseAfterItsSpaceInGtkAndQtFields) {
    LoopbackStreamingServer streaming(server);
    streaming.setDefaultCommitReply(LoopbackStreamingServer::CommitReply::result(QStringLiteral("we ship on friday"),
                                                                                 QStringLiteral("We ship on Friday.")));
    ASSERT_NO_FATAL_FAILURE(seedAccountAndSettings());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    const std::vector<float> speech = spokenSentence(QStringLiteral("we ship on friday"));

    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"Dear team, as discussed", "Dear team, as discussed we ship on Friday."},
        {"Dear team,", "Dear team, we ship on Friday."},
        {"Dear team.", "Dear team. We ship on Friday."},
        {"", "We ship on Friday."},
    };
    for (const bool gtk : {true, false}) {
        for (const auto& row : cases) {
            SCOPED_TRACE(std::string(gtk ? "GTK: " : "Qt: ") + row.before);
            const QString before = QString::fromUtf8(row.before);
            std::unique_ptr<GtkEntryProcess> gtkField;
            std::unique_ptr<AtspiFixtureProcess> qtField;
            qint64 pid = 0;
            if (gtk) {
                gtkField = std::make_unique<GtkEntryProcess>(before);
                pid = gtkField->pid();
            } else {
                qtField = std::make_unique<AtspiFixtureProcess>(QStringList{
                    QStringLiteral("--text"), before, QStringLiteral("--cursor"), QString::number(before.size())});
                ASSERT_TRUE(qtField->waitUntilReady());
                pid = qtField->pid();
            }
            // The field has the focus with the caret after its text and nothing selected (a GTK
            // entry selects its text when it takes the focus; End lets go of it).
            ASSERT_TRUE(waitUntil(
                [&] {
                    const std::optional<TextFieldContext> field = focusedField(pid);
                    if (gtk && field && field->value == before && !field->selectedText.isEmpty())
                        runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("End")});
                    return field && field->value == before && field->beforeText == before &&
                           field->selectedText.isEmpty() && activeWindowPid() == pid;
                },
                kLongWait));

            const qsizetype mark = programLog().size();
            const auto loggedSince = [mark](const char* line) { return programLog().mid(mark).contains(line); };
            const QString failure =
                holdKeyAndSpeak([this](bool down) { return keys.sendKey(kRightAlt, down); },
                                [&] { return loggedSince("Pipeline: Listening (mic:"); }, speech, kLongWait);
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
            std::optional<TextFieldContext> field;
            EXPECT_TRUE(waitUntil(
                [&] {
                    field = focusedField(pid);
                    return field && field->value == QString::fromUtf8(row.after);
                },
                kLongWait))
                << (field ? field->value.toStdString() : std::string("(unread)")) << "\n"
                << programLog().toStdString();
            // The server's road pasted it, fitted to the field.
            EXPECT_TRUE(waitUntil([&] { return loggedSince("Pipeline: Streaming complete"); }, kLongWait));
        }
    }
}

}  // namespace

// After a dictation the program holds the user's restored clipboard; quitting hands it to the
// clipboard manager, so what the user copied outlives the program.
TEST_F(DictationEndToEndTest, TheUsersClipboardOutlivesTheProgramThroughTheClipboardManager) {
    SaveTargetsManager manager;
    LoopbackStreamingServer streaming(server);
    const QString serverText = QStringLiteral("Streamed text from the loopback server.");
    streaming.setDefaultCommitReply(LoopbackStreamingServer::CommitReply::result(
        QStringLiteral("streamed text from the loopback server"), serverText));
    ASSERT_NO_FATAL_FAILURE(seedAccountAndSettings());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(prepareTarget());
    ASSERT_NO_FATAL_FAILURE(dictate(SpeechFixture::sentences().first()));
    ASSERT_TRUE(fixture.waitForText(serverText, kLongWait)) << programLog().toStdString();
    ASSERT_TRUE(waitUntil([] { return clipboardText() == kUserClipboard; }, kLongWait))
        << clipboardText().toStdString();

    app->terminate();
    ASSERT_TRUE(app->waitForFinished(15000));
    app.reset();
    EXPECT_EQ(manager.saves(), 1);
    EXPECT_EQ(clipboardText(), kUserClipboard);
    EXPECT_TRUE(programLog().contains("Clipboard: Handed the clipboard to the clipboard manager"))
        << programLog().toStdString();
}

// Signed in, the server down: the on-device recogniser heard the words while the key was held, so
// the batch road takes its result and does not decode the recording again, also when the
// microphone was delivering (silence) before the key went down, as a real one does.
TEST_F(DictationEndToEndTest, WithoutAServerTheRecordingIsNotDecodedASecondTime) {
    server.setLLMProviders(QJsonObject{{"loopback", false}});
    ASSERT_NO_FATAL_FAILURE(seedAccountAndSettings());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(prepareTarget());
    LiveMicrophone mic;
    ASSERT_TRUE(waitUntil([&] { return mic.written() >= 16000; }, kLongWait));  // a second of silence
    server.stop();
    const qsizetype mark = programLog().size();
    const auto logged = [mark](const char* line) { return programLog().mid(mark).contains(line); };

    const QString sentence = SpeechFixture::sentences().at(1);
    ASSERT_TRUE(keys.sendKey(kRightAlt, true));
    const bool listening = waitUntil([&] { return logged("Pipeline: Listening (mic:"); }, kLongWait);
    if (listening) mic.play(SpeechFixture::speak(sentence));
    const bool spoken = listening && waitUntil([&] { return !mic.playing(); }, kLongWait);
    const std::size_t tailEnd = mic.written() + 8000;
    waitUntil([&] { return mic.written() >= tailEnd; }, kLongWait);  // half a second of silence after it
    keys.sendKey(kRightAlt, false);
    ASSERT_TRUE(spoken) << programLog().toStdString();

    ASSERT_TRUE(waitUntil([&] { return !fixture.text().isEmpty(); }, kLongWait)) << programLog().toStdString();
    EXPECT_LE(SpeechFixture::wordErrorRate(sentence, fixture.text()), 0.35) << fixture.text().toStdString();
    EXPECT_TRUE(logged("RetryEngine: secondary succeeded")) << programLog().mid(mark).toStdString();
    EXPECT_TRUE(logged("PocketSphinxASR: The live stream heard all")) << programLog().mid(mark).toStdString();
    EXPECT_FALSE(logged("PocketSphinxASR: Batch recognition of")) << programLog().mid(mark).toStdString();
}

// The server gone, the user dictates synthetic sentences, then another voice (human speech, the
// LibriVox clips) into the field: the program hears the human clips no worse than the recogniser
// alone does on the same clips, a fresh decoder for each (the small margin is the microphone's
// road, which cuts the audio at other places). A cepstral mean held from the first voice made the
// program lose 7 points of words more than the recogniser alone here; it now loses 2 fewer.
TEST_F(DictationEndToEndTest, AfterSyntheticSpeechHumanSpeechIsHeardAsByTheRecogniserAlone) {
    const std::vector<RecogniserAlone::Clip> human = RecogniserAlone::libriVoxClips();
    if (human.size() < 3) GTEST_SKIP() << "pocketsphinx-testdata holds the human speech";
    server.setLLMProviders(QJsonObject{{"loopback", false}});
    ASSERT_NO_FATAL_FAILURE(seedAccountAndSettings());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(prepareTarget());
    server.stop();

    // One dictation into the field; what it added.
    const auto dictateInto = [&](const std::vector<float>& speech) -> QString {
        const QString before = fixture.text();
        const qsizetype completed = programLog().count(QStringLiteral("Pipeline: Complete — "));
        std::vector<float> samples = SpeechFixture::silence(0.3);
        samples.insert(samples.end(), speech.begin(), speech.end());
        const std::vector<float> tail = SpeechFixture::silence(0.5);
        samples.insert(samples.end(), tail.begin(), tail.end());
        const QString failure =
            holdKeyAndSpeak([this](bool down) { return keys.sendKey(kRightAlt, down); },
                            [] { return programLog().contains("Pipeline: Listening (mic:"); }, samples, kLongWait);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_TRUE(waitUntil([&] { return programLog().count(QStringLiteral("Pipeline: Complete — ")) > completed; },
                              kLongWait))
            << programLog().toStdString();
        return fixture.text().mid(before.size());
    };
    for (const QString& sentence : SpeechFixture::sentences().mid(0, 3)) {
        const QString heard = dictateInto(SpeechFixture::speak(sentence));
        EXPECT_LE(SpeechFixture::wordErrorRate(sentence, heard), 0.35) << heard.toStdString();
    }
    double programErrors = 0, aloneErrors = 0;
    for (const RecogniserAlone::Clip& clip : std::vector<RecogniserAlone::Clip>(human.begin(), human.begin() + 3)) {
        const QString heard = dictateInto(clip.samples);
        const QString alone = RecogniserAlone::recognise(clip.samples);
        const double words = double(clip.spoken.split(' ').size());
        programErrors += SpeechFixture::wordErrorRate(clip.spoken, heard) * words;
        aloneErrors += SpeechFixture::wordErrorRate(clip.spoken, alone) * words;
        std::cout << clip.spoken.toStdString() << "\n  program: " << heard.toStdString()
                  << "\n  alone:   " << alone.toStdString() << '\n';
    }
    double spoken = 0;
    for (int i = 0; i < 3; ++i) spoken += double(human[std::size_t(i)].spoken.split(' ').size());
    EXPECT_LE(programErrors / spoken, aloneErrors / spoken + 0.03);
}
