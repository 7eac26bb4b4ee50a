#include "RealRecognizerPipeline.h"

#include "Core/Pipeline/PipelineAdapters.h"
#include "support/FakeAppDetector.h"
#include "support/FakeContextEngine.h"
#include "support/FakeContextReader.h"
#include "support/FakeKeyboardMonitor.h"
#include "support/FakeTextInserter.h"
#include "support/Pipeline/PipelineFakes.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace {
using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kChunkSamples = 640;  // 40 ms at 16 kHz, as the capture delivers them
}  // namespace

void SpeechSource::setChunkHandler(ChunkHandler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
}

void SpeechSource::play(const std::vector<float>& samples) {
    join();
    m_done = false;
    m_thread = std::thread([this, &samples] {
        const auto start = SteadyClock::now();
        for (std::size_t i = 0; i + kChunkSamples <= samples.size() && m_recording; i += kChunkSamples) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (i / kChunkSamples)));
            ChunkHandler handler;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                handler = m_handler;
            }
            if (handler && m_recording)
                handler(AudioChunk(samples.begin() + long(i), samples.begin() + long(i + kChunkSamples)));
        }
        m_done = true;
    });
}

void SpeechSource::join() {
    if (m_thread.joinable()) m_thread.join();
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (!condition()) {
        if (SteadyClock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

RealRecognizerPipeline::RealRecognizerPipeline(std::unique_ptr<AbstractStreamingLink> link, bool liveRecognition,
                                               std::shared_ptr<PocketSphinxASR> engine, bool waitForModel)
    : onDevice(engine ? std::move(engine) : std::make_shared<PocketSphinxASR>()) {
    if (waitForModel) onDevice->waitUntilIdle();  // a resident model is loaded before the first dictation
    DictationPipeline::Collaborators c;
    auto a = std::make_unique<SpeechSource>();
    audio = a.get();
    c.audio = std::move(a);
    c.keyboardMonitor = std::make_unique<FakeKeyboardMonitor>();
    auto i = std::make_unique<FakeTextInserter>();
    inserter = i.get();
    c.textInserter = std::move(i);
    c.contextReader = std::make_unique<FakeContextReader>();
    c.appDetector = std::make_unique<FakeAppDetector>();
    if (liveRecognition) {
        c.recognizer = std::make_unique<ASRPipelineLiveRecognizer>(onDevice);
    } else {
        auto none = std::make_unique<FakeLiveRecognizer>();
        none->streaming = false;
        c.recognizer = std::move(none);
    }
    c.batchRecognizer =
        std::make_unique<RetryPipelineBatchRecognizer>(onDevice, RetryPipelineBatchRecognizer::Factories{});
    c.formatter = std::make_shared<FakeFormatter>();
    c.streamingLink = std::move(link);
    c.history = std::make_unique<FakePipelineHistory>();
    c.services = std::make_unique<RecordingPipelineServices>();
    c.makeContextEngine = [](AbstractAppDetector&, AbstractContextReader&) {
        return std::make_unique<FakeContextEngine>();
    };
    pipeline = std::make_unique<DictationPipeline>(VantroseSettings(), std::move(c));
    QCoro::waitFor(pipeline->setup());
}

RealRecognizerPipeline::~RealRecognizerPipeline() = default;

double RealRecognizerPipeline::dictate(const std::vector<float>& speech) {
    pipeline->startDictation();
    if (pipeline->status() != DictationStatus::listening) return -1;
    audio->play(speech);
    if (!waitUntil([&] { return audio->done(); }, std::chrono::seconds(60))) return -1;
    audio->join();
    const auto pastesBefore = inserter->calls.size();
    const auto keyUp = SteadyClock::now();
    pipeline->stopDictation();
    if (!spinUntil([&] { return inserter->calls.size() > pastesBefore; }, std::chrono::seconds(30))) return -1;
    const double ms = std::chrono::duration<double, std::milli>(inserter->calls.last().at - keyUp).count();
    if (!waitUntil([&] { return pipeline->status() == DictationStatus::idle; }, std::chrono::seconds(10))) return -1;
    return ms;
}

QString RealRecognizerPipeline::lastPaste() const {
    return inserter->calls.isEmpty() ? QString() : inserter->calls.last().text;
}
