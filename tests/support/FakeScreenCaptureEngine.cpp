#include "support/FakeScreenCaptureEngine.h"

#include <algorithm>
#include <stdexcept>

FakeScreenCaptureEngine::FakeScreenCaptureEngine(std::shared_ptr<Script> script) : m_script(std::move(script)) {
    ++m_script->enginesMade;
    m_script->live.push_back(this);
}

FakeScreenCaptureEngine::~FakeScreenCaptureEngine() { std::erase(m_script->live, this); }

void FakeScreenCaptureEngine::Script::endPauses() {
    const std::vector<FakeScreenCaptureEngine*> engines = live;
    for (FakeScreenCaptureEngine* engine : engines)
        if (std::find(live.begin(), live.end(), engine) != live.end()) engine->endPauses();
}

QCoro::Task<ScreenCaptureResult> FakeScreenCaptureEngine::captureAndExtract(QString appBundleId) {
    // The script outlives the engine, so the answer stays valid even if the engine goes first.
    std::shared_ptr<Script> script = m_script;
    script->requestedBundleIds.append(appBundleId);
    co_await pause(script->delay);  // uses nothing of the engine after: it may be gone
    if (script->failure) throw std::runtime_error(script->failure->toStdString());
    co_return ScreenCaptureResult(script->result);  // copy: g++ 12 moves from any co_return operand
}

FakeScreenCaptureEngine::Factory FakeScreenCaptureEngine::factory(std::shared_ptr<Script> script) {
    return [script] { return std::make_unique<FakeScreenCaptureEngine>(script); };
}
