// The remote desktop client against the fake portal: asked once, the paste chord, and what the
// user is told when the keys cannot be sent. How it fails to start is checked with the global
// shortcuts client's failures (PortalFailureDesktopTest).
#include "Platform/Wayland/PortalRemoteDesktop.h"

#include "Foundation/UserDefaults.h"
#include "support/AwaitTask.h"
#include "support/FakePortal.h"
#include "support/PortalDeadlines.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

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

}  // namespace
