#pragma once

#include "Foundation/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

// Shared by the fakes of the desktop layer: a guard object that dies with the fake, so a
// callback posted to the main thread or a delayed answer never touches a destroyed fake.
class FakeLifetime {
public:
    // A pause still running ends now, answering false, so no coroutine stays suspended (and
    // leaks) on a timer that will never fire.
    ~FakeLifetime() {
        m_guard.reset();
        resumePaused();
    }
    FakeLifetime() = default;
    FakeLifetime(const FakeLifetime&) = delete;
    FakeLifetime& operator=(const FakeLifetime&) = delete;

protected:
    // Runs `fn` on the main thread later, as the real services deliver their callbacks.
    void post(std::function<void()> fn) { runOnMain(m_guard.get(), std::move(fn)); }

    // Waits `delay` without blocking the event loop; false when the fake died meanwhile.
    QCoro::Task<bool> pause(std::chrono::milliseconds delay) {
        QPointer<QObject> guard = m_guard.get();
        if (delay.count() > 0) co_await Pause{*this, delay};
        co_return !guard.isNull();
    }

    // A context object for timers and connections that must end with the fake.
    QObject* guardObject() const { return m_guard.get(); }

    // Ends the pauses still running, which answer false, as if the fake went away; its timers
    // stop too. A caller that then returns may destroy the fake: touch nothing of it after.
    void endPauses() {
        m_guard = std::make_unique<QObject>();
        resumePaused();
    }

private:
    void resumePaused() {
        std::vector<std::coroutine_handle<>> paused;
        paused.swap(m_paused);
        for (std::coroutine_handle<> handle : paused) handle.resume();
    }

    struct Pause {
        FakeLifetime& owner;
        std::chrono::milliseconds delay;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            owner.m_paused.push_back(handle);
            QTimer::singleShot(delay, owner.m_guard.get(), [&paused = owner.m_paused, handle] {
                std::erase(paused, handle);
                handle.resume();
            });
        }
        void await_resume() const noexcept {}
    };

    std::unique_ptr<QObject> m_guard = std::make_unique<QObject>();
    std::vector<std::coroutine_handle<>> m_paused;
};
