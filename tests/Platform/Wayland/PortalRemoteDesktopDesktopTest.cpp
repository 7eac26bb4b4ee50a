// The remote desktop client against the fake portal: asked once, the paste chord, and what the
// user is told when the keys cannot be sent. How it fails to start is checked with the global
// shortcuts client's failures (PortalFailureDesktopTest).
#include "Platform/Wayland/PortalRemoteDesktop.h"

#include "Foundation/UserDefaults.h"
#include "Platform/Wayland/PortalPasteChord.h"
#include "support/AwaitTask.h"
#include "support/FakePortal.h"
#include "support/PortalDeadlines.h"
#include "support/TestEnvironment.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using DesktopState = PortalRemoteDesktop::State;

namespace {

constexpr uint32_t kControlLKeysym = 0xffe3, kVKeysym = 0x76;
const QString kTokenKey = QString::fromLatin1(PortalRemoteDesktop::restoreTokenKey);

struct RemoteDesktopUser {
    RemoteDesktopUser() { desktop.setDeadlines(roomyPortalDeadlines()); }
    DesktopState start() { return AwaitTask::run(desktop.start(), testDeadline(10s)); }
    bool paste() { return AwaitTask::run(desktop.sendChord({kControlLKeysym, kVKeysym}), testDeadline(10s)); }
    PortalRemoteDesktop desktop{UserDefaults::shared()};
};

// Every case talks to a stand-in portal of its own, with no restore token from an earlier case.
class PortalRemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::shared().remove(kTokenKey);
        ASSERT_TRUE(fake.start());
    }
    void TearDown() override { UserDefaults::shared().remove(kTokenKey); }
    FakePortal fake;
};

TEST_F(PortalRemoteDesktopTest, AsksForTheKeyboardOnceAndSendsThePasteChord) {
    RemoteDesktopUser client;
    ASSERT_EQ(client.start(), DesktopState::ready);
    EXPECT_TRUE(fake.log().contains("SelectDevices persist_mode=2 types=1")) << fake.log().join("\n").toStdString();
    const QString token = UserDefaults::shared().string(kTokenKey);
    EXPECT_FALSE(token.isEmpty());

    EXPECT_TRUE(client.paste());
    EXPECT_EQ(fake.takenKeys(), kPrimerKeys + kPasteChordKeys);
    EXPECT_TRUE(fake.heldKeys().isEmpty());
    EXPECT_TRUE(AwaitTask::run(client.desktop.sendKeycode(29, true), testDeadline(10s)));
    EXPECT_EQ(fake.takenKeys().last(), "keycode 29 1");
    EXPECT_TRUE(client.desktop.userMessage().isEmpty());
}

// A front-end serves each call in a thread of its own, so a release can reach the desktop before
// its press. Here the press of v is taken only after the call behind it, and only once that call
// has come: a paste that waits for the press's answer before releasing (holding v down for a
// round trip, which a slow desktop repeats) never ends, and one that releases only once leaves v
// down.
TEST_F(PortalRemoteDesktopTest, APasteKeyWhoseReleaseOvertakesItsPressDoesNotStayDown) {
    RemoteDesktopUser client;
    ASSERT_EQ(client.start(), DesktopState::ready);
    fake.setMode("NotifyKeyboardKeysym", "overtaken:118");
    EXPECT_TRUE(client.paste());
    EXPECT_EQ(fake.takenKeys(), kPrimerKeys + kPasteChordKeys);
    EXPECT_TRUE(fake.heldKeys().isEmpty()) << fake.heldKeys().join(", ").toStdString();
}

TEST_F(PortalRemoteDesktopTest, TheNextStartHandsTheRestoreTokenBackAndKeepsTheNewOne) {
    QString first;
    {
        RemoteDesktopUser client;
        ASSERT_EQ(client.start(), DesktopState::ready);
        first = UserDefaults::shared().string(kTokenKey);
    }
    RemoteDesktopUser again;
    ASSERT_EQ(again.start(), DesktopState::ready);
    EXPECT_TRUE(fake.log().contains("SelectDevices persist_mode=2 restore_token=" + first + " types=1"))
        << fake.log().join("\n").toStdString();
    const QString second = UserDefaults::shared().string(kTokenKey);
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);  // a token serves once
}

TEST_F(PortalRemoteDesktopTest, ARefusalIsAClearMessageAndSendsNothing) {
    fake.setMode("Start", "refuse");
    UserDefaults::shared().setValue(kTokenKey, "token-from-before");
    RemoteDesktopUser client;
    EXPECT_EQ(client.start(), DesktopState::refused);
    EXPECT_FALSE(client.paste());
    EXPECT_TRUE(fake.takenKeys().isEmpty());
    EXPECT_TRUE(client.desktop.userMessage().contains("on the clipboard and in the history"));
    EXPECT_FALSE(UserDefaults::shared().contains(kTokenKey));  // the token handed in is spent
}

TEST_F(PortalRemoteDesktopTest, AKeyThePortalWillNotTakeEndsTheSession) {
    RemoteDesktopUser client;
    ASSERT_EQ(client.start(), DesktopState::ready);
    fake.setMode("NotifyKeyboardKeysym", "error");
    EXPECT_FALSE(client.paste());
    EXPECT_EQ(client.desktop.state(), DesktopState::failed);
    EXPECT_FALSE(client.desktop.userMessage().isEmpty());
}

TEST_F(PortalRemoteDesktopTest, APortalThatGoesAwayEndsTheSessionAndTheNextStartMakesANewOne) {
    RemoteDesktopUser client;
    ASSERT_EQ(client.start(), DesktopState::ready);
    fake.drop();
    EXPECT_TRUE(waitUntil([&] { return client.desktop.state() == DesktopState::portalGone; }));
    EXPECT_FALSE(client.paste());
    fake.take();
    EXPECT_EQ(client.start(), DesktopState::ready);
    EXPECT_TRUE(client.paste());
}

// The paste worker's side: a chord whose paste waits for the user's answer to the dialog.
struct PasteWorker {
    using Answer = PasteChord::ConsentAnswer;
    explicit PasteWorker(PortalPasteChord& chord) : chord(chord) {}
    ~PasteWorker() {
        if (thread.joinable()) thread.join();
    }
    // Waits for the consent, then sends the chord when allowed, as a paste does.
    void paste() {
        thread = std::thread([this] {
            answer = chord.awaitConsent();
            sent = answer == Answer::allowed && chord.sendPaste(false) ? 1 : 0;
        });
    }
    bool finished() {
        return waitUntil([this] { return sent.load() >= 0; }, testDeadline(20s));
    }

    PortalPasteChord& chord;
    std::thread thread;
    std::optional<Answer> answer;
    std::atomic<int> sent{-1};
};

// The consent asked at start-up is still open when the first paste comes: the paste waits for
// the user's answer, as for a dialog asked again, and then sends its keys or says "declined";
// it never fails at once for want of keys.
TEST_F(PortalRemoteDesktopTest, APasteWhileTheStartUpDialogIsOpenWaitsForTheAnswer) {
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "declined");
        FakePortal& portal = fake;
        portal.setMode("Start", "ask");
        const qsizetype startsBefore = portal.log().filter("Start").size();
        const qsizetype keysBefore = portal.takenKeys().size();
        PortalPasteChord chord(UserDefaults::shared(), {}, roomyPortalDeadlines());
        ASSERT_TRUE(waitUntil([&] { return portal.log().filter("Start").size() > startsBefore; }))
            << portal.log().join("\n").toStdString();
        EXPECT_TRUE(chord.isAvailable());
        EXPECT_TRUE(chord.awaitsConsent());
        PasteWorker worker(chord);
        worker.paste();
        QTest::qWait(200);  // the user reads the dialog
        EXPECT_EQ(worker.sent.load(), -1);
        portal.answer(allow ? "accept" : "refuse");
        ASSERT_TRUE(worker.finished());
        EXPECT_EQ(worker.answer, allow ? PasteWorker::Answer::allowed : PasteWorker::Answer::declined);
        EXPECT_EQ(worker.sent.load(), allow ? 1 : 0);
        EXPECT_EQ(portal.takenKeys().mid(keysBefore), allow ? kPrimerKeys + kPasteChordKeys : QStringList());
        EXPECT_EQ(chord.unavailableReason().startsWith(PortalRemoteDesktop::declinedText), !allow)
            << chord.unavailableReason().toStdString();
        UserDefaults::shared().remove(kTokenKey);
    }
}

// A dialog nobody answers ends in its own state, which says so, and the next paste asks again.
TEST_F(PortalRemoteDesktopTest, ADialogLeftUnansweredSaysSoAndIsAskedAgain) {
    fake.setMode("Start", "silent");
    PortalSession::Deadlines deadlines = roomyPortalDeadlines();
    deadlines.consent = 500ms;  // the user's time to answer, which runs out here
    PortalPasteChord chord(UserDefaults::shared(), {}, deadlines);
    ASSERT_TRUE(waitUntil([&] { return chord.state() == DesktopState::unanswered; }, testDeadline(10s)));
    EXPECT_TRUE(chord.unavailableReason().startsWith("No answer came to the paste permission dialog"))
        << chord.unavailableReason().toStdString();
    EXPECT_TRUE(chord.awaitsConsent());

    fake.setMode("Start", "accept");
    PasteWorker worker(chord);
    worker.paste();
    ASSERT_TRUE(worker.finished());
    EXPECT_EQ(worker.answer, PasteWorker::Answer::allowed);
    EXPECT_EQ(worker.sent.load(), 1);
    EXPECT_EQ(fake.log().filter("Start").size(), 2);
}

}  // namespace
