#pragma once

#include "Platform/PasteChord.h"
#include "Platform/Wayland/PortalRemoteDesktop.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class HeldKeys;
class UserDefaults;

// The paste chord through the desktop portal's remote desktop. The portal's client lives on the
// main thread; the paste worker's thread hands each chord over and waits for it, within a
// deadline, so a main thread that is busy (or gone at shut-down) costs one paste, never a hang.
// The session is asked for as soon as this is made, so the user's consent is not awaited at the
// first paste. A paste while that dialog is still open waits for the user's answer, as does one
// after the user declined or left the dialog unanswered, which asks once more; allowed, the chord
// goes once the dialog has given the focus back.
class PortalPasteChord final : public PasteChord {
public:
    // How long a chord handed to the main thread may take before it counts as not sent.
    static constexpr std::chrono::milliseconds kSendDeadline{2000};
    // How long the paste waits for the user to answer the dialog, beyond the portal's own deadline
    // for it (after which the portal's client says it went unanswered).
    static constexpr std::chrono::milliseconds kConsentSlack{std::chrono::seconds(15)};
    // How long after the consent the chord waits: the dialog hands the focus back to the field.
    static constexpr std::chrono::milliseconds kAfterConsent{300};
    // How long a paste waits for keyboard control that went away (the portal's front-end
    // restarted, the desktop closed the session) and is being asked for again.
    static constexpr std::chrono::milliseconds kControlBackWait{std::chrono::seconds(5)};

    // Any thread; the portal's client is made on the main thread, with `deadlines` (tests shorten
    // them). The chord waits for the keys in `heldKeys` (when given) to be up first.
    explicit PortalPasteChord(UserDefaults& defaults, std::shared_ptr<HeldKeys> heldKeys = {},
                              const PortalSession::Deadlines& deadlines = {});
    ~PortalPasteChord() override;
    PortalPasteChord(const PortalPasteChord&) = delete;
    PortalPasteChord& operator=(const PortalPasteChord&) = delete;

    bool isAvailable() override;
    bool sendPaste(bool terminal) override;
    QString unavailableReason() override;
    bool awaitsConsent() override;
    ConsentAnswer awaitConsent() override;

    PortalRemoteDesktop::State state() const { return m_shared->state.load(); }

private:
    // What the main thread's client tells the worker's thread.
    struct Shared {
        std::atomic<PortalRemoteDesktop::State> state{PortalRemoteDesktop::State::idle};
        std::atomic<bool> askAgain{false};  // the client's shouldAskAgain() as last seen
        std::mutex mutex;
        // Under the mutex: the session went away and is being made again; told to a waiting paste.
        bool remaking = false;
        std::condition_variable remade;
        QString message;                        // the client's userMessage() as last seen
        PortalRemoteDesktop* portal = nullptr;  // the main thread's; null once it is gone
    };
    // Waits while the session is being made again, within kControlBackWait.
    void waitWhileRemade();

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<HeldKeys> m_heldKeys;
    std::chrono::milliseconds m_consentWait;  // how long awaitConsent() waits at most
};
