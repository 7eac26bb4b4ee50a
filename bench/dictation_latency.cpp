// Key-up to paste call with the real recognisers, for a spoken sentence of about five seconds
// that reaches the pipeline at the microphone's pace:
//   OnDevice:  PocketSphinx gives live text while the key is held; at key-up the batch road
//              recognises the recording on the same recogniser (no cloud tier). Goal: p50 under
//              200 ms.
//   OnDeviceCold: the same with the decoder let go before every press, as an engine that loads on
//              demand does after it has sat idle: the model loads while the user speaks. Goal: p50
//              under 200 ms.
//   OnDeviceFirstAfterStart: the program's recogniser in a new run (an earlier run kept the mean
//              of the voice): the pipeline is set up, the user dictates at once, and again four
//              times. Goal: the first within 1.2 times the later ones' p50 plus 50 ms.
//   RecordThenDecode: the reference - the way other Linux dictation tools work: nothing is
//              recognised while the key is held; at key-up the same recording is decoded in one
//              batch by the same recogniser.
//   Streaming: the real WebSocket transport against a loopback server that answers each commit
//              at once. Goal: under 30 ms.
//   LocalService: the same transport against the local service, whose own recogniser hears the
//              stream. Goal: p50 under 50 ms.
// The clock stops when the paster is called.
// The keyboard, paster, context, formatter, history and services are the test fakes.
// Counters: p50_ms / p90_ms / max_ms over the timed dictations; wer of the last pasted text.
// Run: bench_dictation_latency (needs flite and sox; each dictation takes its real five seconds).
#include "support/RealRecognizerPipeline.h"

#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Cloud/StreamingTransport.h"
#include "Core/Pipeline/DictationPipeline.h"
#include "Core/Pipeline/PipelineAdapters.h"
#include "support/FakeTextInserter.h"
#include "support/LoopbackStreamingServer.h"
#include "support/LoopbackVendorServer.h"
#include "support/Pipeline/PipelineFakes.h"
#include "support/SignedInService.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

const QString kSentence = QStringLiteral(
    "please send the report to the team before the meeting tomorrow and bring the slides for the review");
constexpr std::size_t kChunkSamples = 640;  // 40 ms at 16 kHz, as the capture delivers them
constexpr int kTimedDictations = 8;

const std::vector<float>& recording() {
    static const std::vector<float> audio = [] {
        std::vector<float> speech = SpeechFixture::speak(kSentence);
        if (speech.empty()) return speech;
        std::vector<float> a = SpeechFixture::silence(0.3);
        a.insert(a.end(), speech.begin(), speech.end());
        a.resize(a.size() + 3200, 0.0f);
        a.resize(a.size() / kChunkSamples * kChunkSamples);
        return a;
    }();
    return audio;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p * double(values.size() - 1)));
    return values[std::min(index, values.size() - 1)];
}

// Times the dictations: one untimed first run, then one per benchmark iteration.
void runDictations(benchmark::State& state, RealRecognizerPipeline& r) {
    const std::vector<float>& speech = recording();
    if (r.dictate(speech) < 0) return state.SkipWithError("the first dictation pasted nothing");
    std::vector<double> latencies;
    for (auto _ : state) {
        const double ms = r.dictate(speech);
        if (ms < 0) {
            state.SkipWithError("a dictation pasted nothing");
            break;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    if (latencies.empty()) return;
    state.counters["audio_s"] = double(speech.size()) / 16000.0;
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p90_ms"] = percentile(latencies, 0.9);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
    state.counters["wer"] = SpeechFixture::wordErrorRate(kSentence, r.lastPaste());
}

void BM_OnDeviceKeyUpToPaste(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    auto link = std::make_unique<FakeStreamingLink>();  // no server: every dictation takes the batch road
    RealRecognizerPipeline r(std::move(link));
    runDictations(state, r);
}
BENCHMARK(BM_OnDeviceKeyUpToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

void BM_OnDeviceColdKeyUpToPaste(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    // Released as soon as each dictation has ended (the check runs while the dictation settles
    // back to idle): every press finds no decoder.
    auto engine = std::make_shared<PocketSphinxASR>(QLocale(QLocale::English, QLocale::UnitedStates),
                                                    PocketSphinxASR::OnDemand{std::chrono::milliseconds(0)});
    RealRecognizerPipeline r(std::make_unique<FakeStreamingLink>(), /*liveRecognition=*/true, engine);
    runDictations(state, r);
}
BENCHMARK(BM_OnDeviceColdKeyUpToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

// The recogniser as the program builds it: loaded by the set-up, kept, its mean kept in a file.
std::shared_ptr<PocketSphinxASR> programRecogniser(const QString& meanFile) {
    auto engine = std::make_shared<PocketSphinxASR>(QLocale(QLocale::English, QLocale::UnitedStates),
                                                    PocketSphinxASR::OnDemand{std::nullopt});
    engine->keepMeanIn(meanFile);
    return engine;
}

void BM_OnDeviceFirstAfterStart(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    QTemporaryDir dir;
    const QString meanFile = dir.filePath(QStringLiteral("recogniser-mean.txt"));
    {  // an earlier run, which learnt the voice
        RealRecognizerPipeline earlier(std::make_unique<FakeStreamingLink>(), true, programRecogniser(meanFile), false);
        if (earlier.dictate(recording()) < 0) return state.SkipWithError("the earlier run pasted nothing");
    }
    double first = 0;
    std::vector<double> later;
    for (auto _ : state) {
        // The start: set-up has the model loading in the background; the first press comes at once.
        RealRecognizerPipeline r(std::make_unique<FakeStreamingLink>(), true, programRecogniser(meanFile), false);
        first = r.dictate(recording());
        for (int i = 0; i < 4 && first >= 0; ++i) later.push_back(r.dictate(recording()));
        if (first < 0 || std::any_of(later.begin(), later.end(), [](double ms) { return ms < 0; }))
            return state.SkipWithError("a dictation pasted nothing");
        state.SetIterationTime(first / 1000.0);
    }
    const double laterP50 = percentile(later, 0.5);
    state.counters["first_ms"] = first;
    state.counters["later_p50_ms"] = laterP50;
    state.counters["first_over_allowance_ms"] = first - (1.2 * laterP50 + 50);
}
BENCHMARK(BM_OnDeviceFirstAfterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RecordThenDecodeKeyUpToPaste(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    RealRecognizerPipeline r(std::make_unique<FakeStreamingLink>(), /*liveRecognition=*/false);
    runDictations(state, r);
}
BENCHMARK(BM_RecordThenDecodeKeyUpToPaste)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTimedDictations);

void BM_StreamingKeyUpToPaste(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    LoopbackVendorServer http;
    if (!http.start()) return state.SkipWithError("the loopback server did not start");
    LoopbackStreamingServer server(http);
    const QString formatted = kSentence.left(1).toUpper() + kSentence.mid(1) + QLatin1Char('.');
    server.setDefaultCommitReply(LoopbackStreamingServer::CommitReply::result(kSentence, formatted));

    StreamingTransport::Credentials credentials;
    credentials.deviceID = [] { return QStringLiteral("bench-device"); };
    credentials.accessToken = [] { return std::optional<QString>(); };
    auto link = std::make_unique<TransportPipelineStreamingLink>(
        std::make_unique<StreamingTransport>(http.baseUrl(), StreamingTransport::Tuning{}, credentials));
    AbstractStreamingLink* linkView = link.get();
    RealRecognizerPipeline r(std::move(link));
    if (!waitUntil([&] { return linkView->state() == AbstractStreamingLink::State::connected; }))
        return state.SkipWithError("the streaming connection did not open");
    runDictations(state, r);
    if (server.commitCount() < kTimedDictations + 1) state.SkipWithError("a dictation left the streaming road");
}
BENCHMARK(BM_StreamingKeyUpToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

// The same over the local service: its real recogniser hears the stream and formats by rule.
void BM_LocalServiceKeyUpToPaste(benchmark::State& state) {
    if (recording().empty()) return state.SkipWithError("flite and sox are needed");
    SignedInService service;
    if (!service.start()) return state.SkipWithError("the local service did not start or sign in");
    StreamingTransport::Credentials credentials;
    credentials.deviceID = [] { return QStringLiteral("bench-device"); };
    credentials.accessToken = [token = service.accessToken] { return std::optional<QString>(token); };
    auto link = std::make_unique<TransportPipelineStreamingLink>(
        std::make_unique<StreamingTransport>(service.service->baseUrl(), StreamingTransport::Tuning{}, credentials));
    AbstractStreamingLink* linkView = link.get();
    RealRecognizerPipeline r(std::move(link));
    if (!waitUntil([&] { return linkView->state() == AbstractStreamingLink::State::connected; }))
        return state.SkipWithError("the streaming connection did not open");
    runDictations(state, r);
}
BENCHMARK(BM_LocalServiceKeyUpToPaste)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedDictations);

}  // namespace
