// Hotkey press to the first captured chunk, and key-up to the end of the paste, on the virtual
// desktop (scripts/with-desktop.sh), on four roads:
//   X11: Right Alt pressed through XTest, heard by the key monitor's XInput2 listener, the text
//        pasted by the X11 paste worker (clipboard and XTest); signed in to a server that does
//        not answer, so the on-device recogniser gives the text;
//   X11 with the local service: the same, signed in to the local service (in this process),
//        whose recogniser hears the stream and answers the commit;
//   Wayland: Sway (headless, as a user of its own) with a desktop portal on the session bus: the
//        push-to-talk shortcut activated by the portal, the text pasted into a native GTK field
//        through Sway's data-control clipboard and virtual keyboard;
//   Wayland through the portal: the same, the paste chord sent through the portal's remote
//        desktop session (the stand-in hands the keys to Sway's virtual keyboard).
// All with the real key monitor, text inserter, audio engine on PulseAudio's virtual microphone
// and on-device recogniser; fakes for the rest.
//
// The microphone is fed all the time, silence first, like a real one; each dictation's sentence
// starts in the very block written when the key goes down, so a capture that starts late cuts
// its first word. The key is let go half a second after the sentence ends.
// Counters: p50_ms / p90_ms / max_ms from the press to the first chunk the pipeline receives
// (goal: p50 under 60 ms on X11); keyup_to_paste_p50_ms / keyup_to_paste_p90_ms from the key-up
// to the end of the paste (the chord sent; the recogniser's decode included; goal: p50 under
// 60 ms with and without the service: the recogniser has heard the words by key-up); wer, the mean word
// error rate of the pasted texts; and first_word_kept, the share of dictations whose text begins
// with the sentence's first word. The Wayland roads, run after the X11 one in the same process,
// also report first_chunk_over_x11_ms and keyup_to_paste_over_x11_ms, their p50 less the X11
// road's (goal: under 10 ms each). first_keyup_to_paste_ms is the first dictation's, right after
// the start (the model still loading meanwhile); first_over_allowance_ms, how far it is past 1.2
// times the later ones' p50 plus 50 ms (goal: not past it).
// Run: scripts/with-desktop.sh build-bench/bench/bench_hotkey_desktop (needs flite and sox).
#include "Assembly/DesktopAudio.h"
#include "Assembly/DesktopBackends.h"
#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Cloud/StreamingTransport.h"
#include "Core/Pipeline/AudioEnginePipelineSource.h"
#include "Core/Pipeline/DictationPipeline.h"
#include "Core/Pipeline/PipelineAdapters.h"
#include "Platform/DesktopBackend.h"
#include "Platform/KeyboardMonitor.h"
#include "Platform/TextInserter.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"
#include "Platform/X11/X11KeyInjector.h"
#include "support/AtspiFixtureProcess.h"
#include "support/FakeAppDetector.h"
#include "support/FakeContextEngine.h"
#include "support/FakeContextReader.h"
#include "support/FakePortal.h"
#include "support/FixtureApp.h"
#include "support/LiveMicrophone.h"
#include "support/LogText.h"
#include "support/MicFeeder.h"
#include "support/Pipeline/PipelineFakes.h"
#include "support/SignedInService.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/WaylandCompositors.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QTcpServer>

#include <benchmark/benchmark.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kSentence = QStringLiteral("please send the report to the team before the meeting tomorrow");
constexpr uint8_t kRightAlt = 108;  // the default push-to-talk key on the virtual desktop's keymap
constexpr int kTimedDictations = 10;

// The sentence with flite's leading silence cut off, so its first word starts at sample 0.
const std::vector<float>& sentence() {
    static const std::vector<float> audio = [] {
        std::vector<float> speech = SpeechFixture::speak(kSentence);
        const auto onset = std::find_if(speech.begin(), speech.end(), [](float s) { return std::fabs(s) > 0.02f; });
        const long lead = std::max(0L, long(onset - speech.begin()) - 80);  // keep 5 ms before the onset
        speech.erase(speech.begin(), speech.begin() + lead);
        return speech;
    }();
    return audio;
}

// The real audio engine, noting when the pipeline receives each recording's first chunk.
class TimedAudioSource final : public AbstractAudioSource {
public:
    void setChunkHandler(ChunkHandler handler) override {
        m_inner.setChunkHandler([this, handler = std::move(handler)](const AudioChunk& chunk) {
            if (!m_firstSeen.exchange(true)) m_firstAt.store(SteadyClock::now().time_since_epoch().count());
            if (handler) handler(chunk);
        });
    }
    void startRecording() override {
        m_firstSeen = false;
        m_firstAt = 0;
        m_inner.startRecording();
    }
    void stopRecording() override { m_inner.stopRecording(); }
    void prewarm() override { m_inner.prewarm(); }
    std::vector<float> currentFrequencyBands() const override { return m_inner.currentFrequencyBands(); }
    void setSelectedDeviceUID(const std::optional<QString>& uid) override { m_inner.setSelectedDeviceUID(uid); }
    std::vector<AudioDeviceInfo> listInputDevices() const override { return m_inner.listInputDevices(); }

    // When the current recording's first chunk arrived; nullopt before it has.
    std::optional<SteadyClock::time_point> firstChunkAt() const {
        const auto ticks = m_firstAt.load();
        if (!ticks) return std::nullopt;
        return SteadyClock::time_point(SteadyClock::duration(ticks));
    }

private:
    AudioEnginePipelineSource m_inner{desktopAudioServer()};
    std::atomic<bool> m_firstSeen{false};
    std::atomic<SteadyClock::rep> m_firstAt{0};
};

// The real text inserter, noting each paste's text and when it ended.
class TimedTextInserter final : public AbstractTextInserter {
public:
    explicit TimedTextInserter(DesktopBackend& desktop) : m_inner(desktop) {}
    QCoro::Task<PasteOutcome> insertText(QString text, bool asHTML = false) override {
        const PasteOutcome outcome = co_await m_inner.insertText(text, asHTML);
        std::lock_guard lock(m_lock);
        m_pastes.push_back({text, SteadyClock::now()});
        co_return outcome;
    }
    std::optional<PasteOutcome> lastPasteOutcome() const override { return m_inner.lastPasteOutcome(); }

    struct Paste {
        QString text;
        SteadyClock::time_point endedAt;
    };
    std::vector<Paste> pastes() const {
        std::lock_guard lock(m_lock);
        return m_pastes;
    }

private:
    TextInserter m_inner;
    mutable std::mutex m_lock;
    std::vector<Paste> m_pastes;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p * double(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

QString firstWord(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[^\\w']+"));
    const QStringList words = text.toLower().split(separators, Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

// The X11 road's medians, for the Wayland road's comparison.
struct RoadFigures {
    std::optional<double> firstChunkP50, keyUpToPasteP50;
};
RoadFigures& x11Figures() {
    static RoadFigures figures;
    return figures;
}

// The push-to-talk key of one road: down and up; false when the press could not be sent.
using PushToTalk = std::function<bool(bool down)>;

// A loopback address where nothing listens: the server of a signed-in user whose service is down.
QString closedServerURL() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return QStringLiteral("http://127.0.0.1:9");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Timed dictations over `key`, on the back-end the session's variables pick now, once
// `keyHeard()` says the key monitor hears the key. With `service`, the user is signed in to the
// local service, which recognises the stream; without, to a server that does not answer, so
// the on-device recogniser does (as when the service is stopped).
void timeDictations(benchmark::State& state, const PushToTalk& key, const std::function<bool()>& keyHeard,
                    SignedInService* service = nullptr) {
    // The recogniser as the program has it: its model loads in the background while the pipeline
    // is set up, and the first dictation comes as soon as the key is heard.
    auto onDevice = std::make_shared<PocketSphinxASR>(QLocale(QLocale::English, QLocale::UnitedStates),
                                                      PocketSphinxASR::OnDemand{std::nullopt});
    VantroseSettings settings;
    settings.cloudServerURL = service ? service->service->baseUrl() : closedServerURL();
    const std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    DictationPipeline::Collaborators c;
    auto a = std::make_unique<TimedAudioSource>();
    TimedAudioSource* audio = a.get();
    c.audio = std::move(a);
    c.keyboardMonitor = std::make_unique<KeyboardMonitor>(*desktop);
    auto i = std::make_unique<TimedTextInserter>(*desktop);
    TimedTextInserter* inserter = i.get();
    c.textInserter = std::move(i);
    c.contextReader = std::make_unique<FakeContextReader>();
    c.appDetector = std::make_unique<FakeAppDetector>();
    c.recognizer = std::make_unique<ASRPipelineLiveRecognizer>(onDevice);
    // The cloud tier first, then the on-device recogniser, as in the program.
    c.batchRecognizer = std::make_unique<RetryPipelineBatchRecognizer>(onDevice);
    c.formatter = std::make_shared<FakeFormatter>();
    AbstractStreamingLink* link = nullptr;
    if (service) {
        StreamingTransport::Credentials credentials;
        credentials.deviceID = [] { return QStringLiteral("bench-device"); };
        credentials.accessToken = [token = service->accessToken] { return std::optional<QString>(token); };
        auto transport = std::make_unique<TransportPipelineStreamingLink>(std::make_unique<StreamingTransport>(
            service->service->baseUrl(), StreamingTransport::Tuning{}, credentials));
        link = transport.get();
        c.streamingLink = std::move(transport);
    } else {
        c.streamingLink = std::make_unique<FakeStreamingLink>();  // never connected
    }
    c.history = std::make_unique<FakePipelineHistory>();
    c.services = std::make_unique<RecordingPipelineServices>();
    c.makeContextEngine = [](AbstractAppDetector&, AbstractContextReader&) {
        return std::make_unique<FakeContextEngine>();
    };
    DictationPipeline pipeline(settings, std::move(c));
    QCoro::waitFor(pipeline.setup());
    if (!waitUntil(keyHeard, 30s)) return state.SkipWithError("the key monitor never heard the hotkey's source");
    if (link && !waitUntil([&] { return link->state() == AbstractStreamingLink::State::connected; }, 30s))
        return state.SkipWithError("the streaming connection to the local service did not open");

    LiveMicrophone mic;
    // One dictation: the milliseconds from the press to the first chunk, and the pasted text;
    // an empty optional with the reason in `failure` when it did not go through.
    QString failure;
    struct Dictation {
        double firstChunkMs = 0;
        double keyUpToPasteMs = 0;
        QString text;
    };
    const auto dictate = [&]() -> std::optional<Dictation> {
        if (!waitUntil([&] { return pipeline.status() == DictationStatus::idle; }, 30s)) {
            failure = QStringLiteral("the pipeline did not come back to idle");
            return std::nullopt;
        }
        const auto pastesBefore = inserter->pastes().size();
        const auto press = SteadyClock::now();
        mic.play(sentence());
        if (!key(true)) {
            failure = QStringLiteral("the key press was refused");
            return std::nullopt;
        }
        const bool captured = waitUntil([&] { return audio->firstChunkAt().has_value(); }, 20s);
        const bool spoken = waitUntil([&] { return !mic.playing(); }, 60s);
        const std::size_t tailEnd = mic.written() + 8000;
        waitUntil([&] { return mic.written() >= tailEnd; }, 5s);  // half a second of silence after it
        const auto release = SteadyClock::now();
        key(false);
        if (!captured || !spoken) {
            failure = QStringLiteral("no audio reached the pipeline");
            return std::nullopt;
        }
        if (!waitUntil([&] { return inserter->pastes().size() > pastesBefore; }, 60s)) {
            failure = QStringLiteral("a dictation pasted nothing");
            return std::nullopt;
        }
        const TimedTextInserter::Paste paste = inserter->pastes().back();
        Dictation d;
        d.firstChunkMs = std::chrono::duration<double, std::milli>(*audio->firstChunkAt() - press).count();
        d.keyUpToPasteMs = std::chrono::duration<double, std::milli>(paste.endedAt - release).count();
        d.text = paste.text;
        return d;
    };

    // One untimed dictation first: the audio graph is warm for the timed ones, as it is for a user.
    // Its key-up to paste is the first dictation after a start's.
    const std::optional<Dictation> first = dictate();
    if (!first) return state.SkipWithError(failure.toUtf8().constData());
    std::vector<double> latencies, keyUpToPaste;
    double werSum = 0;
    int firstWordsKept = 0;
    for (auto _ : state) {
        const auto result = dictate();
        if (!result) {
            state.SkipWithError(failure.toUtf8().constData());
            break;
        }
        state.SetIterationTime(result->firstChunkMs / 1000.0);
        latencies.push_back(result->firstChunkMs);
        keyUpToPaste.push_back(result->keyUpToPasteMs);
        werSum += SpeechFixture::wordErrorRate(kSentence, result->text);
        firstWordsKept += firstWord(result->text) == firstWord(kSentence) ? 1 : 0;
    }
    pipeline.teardown();
    if (latencies.empty()) return;
    const double dictations = double(latencies.size());
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p90_ms"] = percentile(latencies, 0.9);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["keyup_to_paste_p50_ms"] = percentile(keyUpToPaste, 0.5);
    state.counters["keyup_to_paste_p90_ms"] = percentile(keyUpToPaste, 0.9);
    state.counters["first_keyup_to_paste_ms"] = first->keyUpToPasteMs;
    state.counters["first_over_allowance_ms"] = first->keyUpToPasteMs - (1.2 * percentile(keyUpToPaste, 0.5) + 50);
    state.counters["wer"] = werSum / dictations;
    state.counters["first_word_kept"] = double(firstWordsKept) / dictations;
}
void BM_HotkeyToFirstChunk(benchmark::State& state) {
    if (!MicFeeder::available()) return state.SkipWithError("needs the virtual desktop (scripts/with-desktop.sh)");
    if (sentence().empty()) return state.SkipWithError("flite and sox are needed");
    X11KeyInjector keys{testXDisplay()};
    if (!keys.isAvailable()) return state.SkipWithError("no X display with XTest");
    // A field in front reads each paste, as on the user's desktop: a paste nobody reads is waited
    // for, then reported as not pasted.
    FixtureApp field;
    if (!field.start()) return state.SkipWithError("the fixture field did not start");
    timeDictations(
        state, [&](bool down) { return keys.sendKey(kRightAlt, down); }, [] { return true; });
    if (state.counters.count("p50_ms")) {
        x11Figures().firstChunkP50 = state.counters["p50_ms"].value;
        x11Figures().keyUpToPasteP50 = state.counters["keyup_to_paste_p50_ms"].value;
    }
}
BENCHMARK(BM_HotkeyToFirstChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

// The X11 road signed in to the local service: the text comes back over the streaming socket.
void BM_HotkeyLocalService(benchmark::State& state) {
    if (!MicFeeder::available()) return state.SkipWithError("needs the virtual desktop (scripts/with-desktop.sh)");
    if (sentence().empty()) return state.SkipWithError("flite and sox are needed");
    X11KeyInjector keys{testXDisplay()};
    if (!keys.isAvailable()) return state.SkipWithError("no X display with XTest");
    // A field in front reads each paste, as on the user's desktop: a paste nobody reads is waited
    // for, then reported as not pasted.
    FixtureApp field;
    if (!field.start()) return state.SkipWithError("the fixture field did not start");
    SignedInService service;
    if (!service.start()) return state.SkipWithError("the local service did not start or sign in");
    timeDictations(
        state, [&](bool down) { return keys.sendKey(kRightAlt, down); }, [] { return true; }, &service);
}
BENCHMARK(BM_HotkeyLocalService)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

// The Wayland road: Sway with the stand-in portal; with `portalPastes`, the portal's remote
// desktop sends the paste chord.
void timeWaylandDictations(benchmark::State& state, bool portalPastes) {
    if (!MicFeeder::available()) return state.SkipWithError("needs the virtual desktop (scripts/with-desktop.sh)");
    if (sentence().empty()) return state.SkipWithError("flite and sox are needed");
    SwayCompositor sway;
    if (!sway.start()) return state.SkipWithError("Sway did not start (it needs a user of its own)");
    // Global shortcuts from the portal; the paste keys through the portal's remote desktop, which
    // hands them to Sway's virtual keyboard as a desktop's back-end would, or, without it, straight
    // through Sway's virtual keyboard.
    FakePortal portal(portalPastes ? QStringList{QStringLiteral("--forward-keys=") + sway.socket()}
                                   : QStringList{QStringLiteral("--without=RemoteDesktop")});
    if (!portal.start()) return state.SkipWithError("the stand-in portal did not start");
    ScopedWaylandSession session(sway.socket());
    if (makeDesktopBackend()->kind() != DesktopBackend::Kind::wayland)
        return state.SkipWithError("the Wayland back-end was not chosen");
    WaylandGtkEntry field(sway.socket(), "Benchmark field");
    if (!sway.waitForFocus(field.pid())) return state.SkipWithError("the field never took the focus");
    const qsizetype mark = loggedText().size();
    timeDictations(
        state,
        [&](bool down) {
            down ? portal.activate(QStringLiteral("activate")) : portal.deactivate(QStringLiteral("activate"));
            return true;
        },
        [&] { return loggedTextSince(mark).contains(QStringLiteral("Global hotkey from: portal")); });
    if (!state.counters.count("p50_ms")) return;
    // (XKB_KEY_v pressed: the chord, not only the session's first Shift.)
    if (portalPastes && !portal.takenKeys().contains(QStringLiteral("keysym %1 1").arg(XKB_KEY_v)))
        return state.SkipWithError("no paste chord went through the portal");
    // What the field holds and who has the focus, for the message should the text be missing.
    bool readable = false;
    QString shown = QStringLiteral("(unread)");
    for (const QString& line : runAtspiProbe(field.pid(), {QStringLiteral("shown")}, &readable))
        if (readable && line.startsWith(QStringLiteral("text\t")))
            shown = QLatin1Char('"') + line.section(u'\t', 2, 2) + '"';
    const std::optional<SwayCompositor::Window> focused = sway.focusedWindow();
    const QString focus = !focused                      ? QStringLiteral("nothing")
                          : focused->pid == field.pid() ? QStringLiteral("the field")
                                                        : QStringLiteral("%1 (%2)").arg(focused->appId, focused->title);
    // The chords landed: the field, closed with Return, holds what was pasted.
    auto connection = std::make_shared<WaylandConnection>(QStringLiteral("bench-return"));
    WaylandVirtualKeyboard keyboard(connection);
    if (!connection->connect(sway.socket()) || !keyboard.pressKeys({}, XKB_KEY_Return))
        return state.SkipWithError("could not press Return in the field");
    const std::optional<QString> typed = field.waitForPrintedText();
    if (!typed || !typed->contains(firstWord(kSentence), Qt::CaseInsensitive)) {
        const QString held = typed               ? QLatin1Char('"') + *typed + '"'
                             : field.isRunning() ? QStringLiteral("it was still open after Return")
                                                 : QStringLiteral("it closed without printing");
        return state.SkipWithError(QStringLiteral("the pasted text never reached the field: it held %1 before "
                                                  "Return (focus on %2), then %3")
                                       .arg(shown, focus, held)
                                       .toUtf8()
                                       .constData());
    }
    const RoadFigures& x11 = x11Figures();
    if (x11.firstChunkP50 && x11.keyUpToPasteP50) {
        state.counters["first_chunk_over_x11_ms"] = state.counters["p50_ms"].value - *x11.firstChunkP50;
        state.counters["keyup_to_paste_over_x11_ms"] =
            state.counters["keyup_to_paste_p50_ms"].value - *x11.keyUpToPasteP50;
    }
}

void BM_WaylandHotkeyToFirstChunk(benchmark::State& state) { timeWaylandDictations(state, false); }
BENCHMARK(BM_WaylandHotkeyToFirstChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

// The same with the paste chord sent through the portal's remote desktop session.
void BM_WaylandPortalPaste(benchmark::State& state) { timeWaylandDictations(state, true); }
BENCHMARK(BM_WaylandPortalPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

}  // namespace
