#include "Platform/Wayland/PortalPasteChord.h"

#include "Foundation/Logger.h"
#include "Foundation/MainThread.h"
#include "Models/Hotkey.h"
#include "Models/KeyCodeTable.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/HeldKeys.h"

#include <QPointer>

#include <QCoro/QCoroTask>

#include <future>
#include <thread>

namespace {

constexpr uint32_t kControlL = 0xffe3;
constexpr uint32_t kShiftL = 0xffe1;
constexpr uint32_t kV = 0x0076;

// The chord, with the user's keys still held let go of first and the modifiers among them pressed
// again after (evdev codes): the desktop adds the keys it holds to the ones it is sent.
QCoro::Task<> sendOnMain(QPointer<PortalRemoteDesktop> portal, QList<uint32_t> keysyms, QList<int> release,
                         QList<int> pressAgain, std::shared_ptr<std::promise<bool>> sent) {
    bool ok = portal != nullptr;
    for (const int key : release) {
        if (!portal) break;
        ok = co_await portal->sendKeycode(key, false) && ok;
    }
    if (portal && ok) ok = co_await portal->sendChord(std::move(keysyms));
    for (const int key : pressAgain) {
        if (!portal) break;
        co_await portal->sendKeycode(key, true);
    }
    sent->set_value(ok && portal);
}

QList<int> evdevCodes(const std::vector<uint16_t>& keys) {
    QList<int> codes;
    for (const uint16_t key : keys)
        if (const uint8_t x = KeyCodeTable::xKeycodeFor(key); x > KeyCodeTable::evdevToXOffset)
            codes << int(x - KeyCodeTable::evdevToXOffset);
    return codes;
}

QCoro::Task<> startOnMain(QPointer<PortalRemoteDesktop> portal, std::shared_ptr<std::promise<bool>> allowed) {
    bool ok = false;
    if (portal) ok = co_await portal->start() == PortalRemoteDesktop::State::ready;
    allowed->set_value(ok);
}

}  // namespace

PortalPasteChord::PortalPasteChord(UserDefaults& defaults, std::shared_ptr<HeldKeys> heldKeys,
                                   const PortalSession::Deadlines& deadlines)
    : m_shared(std::make_shared<Shared>()),
      m_heldKeys(std::move(heldKeys)),
      m_consentWait(deadlines.reply * 3 + deadlines.response * 2 + deadlines.consent + kConsentSlack) {
    auto make = [shared = m_shared, &defaults, deadlines] {
        auto* portal = new PortalRemoteDesktop(defaults);
        portal->setDeadlines(deadlines);
        {
            std::lock_guard lock(shared->mutex);
            shared->portal = portal;
        }
        QObject::connect(portal, &PortalRemoteDesktop::stateChanged, portal, [shared, portal](auto state) {
            using S = PortalRemoteDesktop::State;
            std::lock_guard lock(shared->mutex);
            shared->state.store(state);
            shared->askAgain.store(portal->shouldAskAgain());
            shared->message = portal->userMessage();
            // A lost session is made again by the client (starting on the way); anything else ends it.
            if (state == S::closed || state == S::portalGone)
                shared->remaking = true;
            else if (state != S::starting)
                shared->remaking = false;
            shared->remade.notify_all();
        });
        // Given up, the session is not coming back soon: a paste waits for nothing.
        QObject::connect(portal, &PortalRemoteDesktop::gaveUp, portal, [shared] {
            std::lock_guard lock(shared->mutex);
            shared->remaking = false;
            shared->remade.notify_all();
        });
        QObject::connect(portal, &QObject::destroyed, [shared] {
            std::lock_guard lock(shared->mutex);
            shared->portal = nullptr;
        });
        // Asked once at start (the restore token makes later starts silent); the client logs
        // what it reached.
        (void)portal->start();
    };
    if (isMainThread())
        make();
    else
        runOnMain(std::move(make));
}

PortalPasteChord::~PortalPasteChord() {
    PortalRemoteDesktop* portal = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        portal = m_shared->portal;
    }
    if (!portal) return;
    // Closes the session on the main thread, and at once: a client left for a later event loop
    // would make its session again when a portal comes back.
    if (isMainThread())
        delete portal;
    else
        runOnMain(portal, [portal] { delete portal; });
}

bool PortalPasteChord::isAvailable() {
    const PortalRemoteDesktop::State state = m_shared->state.load();
    return state == PortalRemoteDesktop::State::ready || state == PortalRemoteDesktop::State::starting ||
           m_shared->askAgain.load();
}

bool PortalPasteChord::awaitsConsent() {
    const PortalRemoteDesktop::State state = m_shared->state.load();
    return state == PortalRemoteDesktop::State::starting ||
           (state != PortalRemoteDesktop::State::ready && m_shared->askAgain.load());
}

PasteChord::ConsentAnswer PortalPasteChord::awaitConsent() {
    using State = PortalRemoteDesktop::State;
    if (!awaitsConsent())
        return m_shared->state.load() == State::ready ? ConsentAnswer::allowed : ConsentAnswer::declined;
    PortalRemoteDesktop* portal = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        portal = m_shared->portal;
    }
    if (!portal) return ConsentAnswer::declined;
    // The dialog asked at start-up may still be open: the paste waits for its answer as for one
    // asked again (the client's start() waits for a start under way rather than making another).
    if (m_shared->state.load() == State::starting) {
        VLOG_INFO(lcRemoteDesktop) << "Waiting for the answer to the request for keyboard control to paste";
    } else {
        m_shared->askAgain.store(false);  // once: a second refusal is final for this run
        VLOG_INFO(lcRemoteDesktop) << "Asking again for keyboard control to paste";
    }
    auto allowed = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = allowed->get_future();
    runOnMain(portal, [portal, allowed] { startOnMain(QPointer<PortalRemoteDesktop>(portal), allowed); });
    if (answer.wait_for(m_consentWait) != std::future_status::ready) {
        VLOG_WARNING(lcRemoteDesktop) << "No answer to the request for keyboard control within "
                                      << m_consentWait.count() << " ms";
        return ConsentAnswer::unanswered;
    }
    if (answer.get()) {
        // The dialog hands the focus back to the field it was shown over.
        std::this_thread::sleep_for(kAfterConsent);
        return ConsentAnswer::allowed;
    }
    return m_shared->state.load() == State::unanswered ? ConsentAnswer::unanswered : ConsentAnswer::declined;
}

QString PortalPasteChord::unavailableReason() {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->message;
}

void PortalPasteChord::waitWhileRemade() {
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->remaking) return;
    VLOG_INFO(lcRemoteDesktop) << "Keyboard control went away; the paste waits for it to come back";
    const bool back = m_shared->remade.wait_for(lock, kControlBackWait, [this] { return !m_shared->remaking; });
    VLOG_INFO(lcRemoteDesktop) << (back ? "Keyboard control is back: " : "Keyboard control did not come back in time: ")
                               << rawValue(m_shared->state.load());
}

bool PortalPasteChord::sendPaste(bool terminal) {
    // A portal that restarted gives keyboard control back within seconds: the paste waits for it.
    waitWhileRemade();
    if (awaitsConsent() && awaitConsent() != ConsentAnswer::allowed) return false;
    QList<uint32_t> keysyms{kControlL};
    std::vector<uint16_t> modifiers{Hotkey::leftControlKeyCode};
    if (terminal) {
        keysyms << kShiftL;
        modifiers.push_back(Hotkey::leftShiftKeyCode);
    }
    keysyms << kV;
    HeldKeys::Released released;
    if (m_heldKeys)
        released = m_heldKeys->waitBeforeChord(modifiers, KeyCodeTable::codeOf("V"), HeldKeys::Clearing::letGoFirst);
    QList<int> release = evdevCodes(released.release), pressAgain = evdevCodes(released.pressAgain);
    auto sent = std::make_shared<std::promise<bool>>();
    std::future<bool> result = sent->get_future();
    PortalRemoteDesktop* portal = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        portal = m_shared->portal;
    }
    if (!portal) return false;
    // Dropped when the client is gone before its turn: the wait below then runs out.
    runOnMain(portal, [portal, keysyms, release, pressAgain, sent] {
        sendOnMain(QPointer<PortalRemoteDesktop>(portal), keysyms, release, pressAgain, sent);
    });
    if (result.wait_for(kSendDeadline) != std::future_status::ready) {
        VLOG_WARNING(lcRemoteDesktop) << "The portal did not take the paste keys within " << kSendDeadline.count()
                                      << " ms";
        return false;
    }
    return result.get();
}
