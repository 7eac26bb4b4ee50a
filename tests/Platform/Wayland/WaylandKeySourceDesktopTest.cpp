// The Wayland session's key source against the fake portal and keyboard devices fed through
// FIFOs: a portal that answers nonsense or nothing gives way to the next source (said once in the
// log) and its keys arrive as the X11 listener's would; a shortcut held when the portal's session
// ends is let go; with nothing to hear the hotkey from, the notice says what is missing.
#include "Platform/Wayland/WaylandBackend.h"
#include "Platform/Wayland/WaylandKeySource.h"

#include "support/FakePortal.h"
#include "support/KeyEventLog.h"
#include "support/LogText.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Type = KeySourceEvent::Type;

const QList<HotkeyBinding> kActivateOnly = {{HotkeyAction::activate, {Hotkey::rightOptionKeyCode, 0}}};

QByteArray key(uint16_t code, int32_t value) {
    input_event events[2] = {};
    events[0].type = EV_KEY;
    events[0].code = code;
    events[0].value = value;
    events[1].type = EV_SYN;  // SYN_REPORT
    return QByteArray(reinterpret_cast<const char*>(events), sizeof events);
}

std::vector<std::string> described(const KeyEventLog& log) {
    std::vector<std::string> out;
    for (const KeySourceEvent& e : log.events()) {
        const char* type = e.type == Type::KeyDown ? "down" : e.type == Type::KeyUp ? "up" : "flags";
        out.push_back(std::string(type) + ":" + std::to_string(e.keyCode) + ":" + std::to_string(e.flags != 0));
    }
    return out;
}

// A key source whose keyboard devices live in `folder` (every node a keyboard) and which has no
// XWayland to fall back to. The portal's deadlines are short only where a test waits for a portal
// that never answers: a busy machine may take longer than that to answer.
WaylandKeySource::Options optionsFor(const QString& folder, bool silentPortal = false) {
    WaylandKeySource::Options options;
    options.evdev = {folder, [](int) { return true; }};
    options.portalDeadlines =
        silentPortal ? PortalGlobalShortcuts::Deadlines{500ms, 500ms, 500ms}
                     : PortalGlobalShortcuts::Deadlines{testDeadline(5s), testDeadline(5s), testDeadline(5s)};
    options.xDisplayAvailable = [] { return false; };
    return options;
}

qsizetype occurrences(const QString& text, const QString& line) { return text.count(line); }

struct PortalFault {
    const char* name;
    const char* method;
    const char* mode;
};

void PrintTo(const PortalFault& c, std::ostream* os) { *os << c.name; }

class WaylandKeySourcePortalFaultTest : public ::testing::TestWithParam<PortalFault> {};

TEST_P(WaylandKeySourcePortalFaultTest, TheKeyboardDevicesTakeOverAndSaySoOnce) {
    const PortalFault& c = GetParam();
    FakePortal portal;
    ASSERT_TRUE(portal.start());
    portal.setMode(c.method, c.mode);
    QTemporaryDir folder;
    const QByteArray node = QFile::encodeName(folder.filePath("event3"));
    ASSERT_EQ(mkfifo(node.constData(), 0600), 0);

    const qsizetype mark = loggedText().size();
    const QByteArray mode(c.mode);
    WaylandKeySource source(optionsFor(folder.path(), mode == "noreply" || mode == "silent"));
    source.setBindings(kActivateOnly);
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    ASSERT_TRUE(waitUntil([&] { return source.choice().has_value(); }, testDeadline(10s)));
    EXPECT_EQ(source.choice()->source, HotkeySource::evdev);
    EXPECT_EQ(source.choice()->gaps, QList<HotkeySourceGap>{HotkeySourceGap::portalBroken});

    const int writer = ::open(node.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QByteArray press = key(KEY_RIGHTALT, 1) + key(KEY_RIGHTALT, 0);
    ASSERT_EQ(::write(writer, press.constData(), size_t(press.size())), press.size());
    EXPECT_TRUE(waitUntil([&] { return described(log) == std::vector<std::string>{"flags:61:1", "flags:61:0"}; }));
    ::close(writer);

    ASSERT_TRUE(waitUntil([&] { return loggedTextSince(mark).contains("Global hotkey from: evdev"); }));
    EXPECT_EQ(occurrences(loggedTextSince(mark), "Global hotkey from: evdev (passed over: portalBroken)"), 1)
        << loggedTextSince(mark).toStdString();
    source.stop();
}

INSTANTIATE_TEST_SUITE_P(Tables, WaylandKeySourcePortalFaultTest,
                         ::testing::Values(PortalFault{"GarbageReply", "CreateSession", "garbage-reply"},
                                           PortalFault{"GarbageResponse", "BindShortcuts", "garbage-response"},
                                           PortalFault{"NeverReplies", "CreateSession", "noreply"},
                                           PortalFault{"NeverResponds", "BindShortcuts", "silent"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shortcut held when the portal's session is lost (the desktop closed it, the front-end went
// away) stays held, so the dictation goes on, until its release is heard, or the session is back
// and the key did not repeat, or the portal stays away too long (said in the pill). The keys the
// paste waits for follow the source's events too.
enum class HeldAcross { closedAndLetGo, awayTooLong, stillHeldAfterReturn };

class WaylandKeySourceHeldTest : public ::testing::TestWithParam<HeldAcross> {};

TEST_P(WaylandKeySourceHeldTest, AShortcutHeldWhenThePortalsSessionIsLostStaysHeldUntilItsReleaseIsKnown) {
    const HeldAcross across = GetParam();
    FakePortal portal;
    ASSERT_TRUE(portal.start());
    QTemporaryDir folder;
    WaylandKeySource::Options options = optionsFor(folder.path());
    auto held = std::make_shared<HeldKeys>();
    options.heldKeys = held;
    WaylandKeySource source(options);
    // Only the time the case waits to run out is short.
    source.setHoldTimes({across == HeldAcross::awayTooLong ? 300ms : testDeadline(10s),
                         across == HeldAcross::closedAndLetGo ? 300ms : testDeadline(10s)});
    source.setBindings(kActivateOnly);
    QStringList notices;
    source.setNoticeHandler([&](const QString& notice) { notices << notice; });
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    ASSERT_TRUE(waitUntil([&] { return source.choice().has_value(); }, testDeadline(10s)));
    ASSERT_EQ(source.choice()->source, HotkeySource::portal);

    const std::vector<std::string> pressed{"flags:61:1"}, released{"flags:61:0"};
    portal.activate(QStringLiteral("activate"));
    ASSERT_TRUE(waitUntil([&] { return described(log) == pressed; }));
    EXPECT_TRUE(held->anyHeld());
    const qsizetype mark = logMark();
    if (across == HeldAcross::closedAndLetGo) {
        // No Deactivated ever comes: the desktop closes the session; made again, no repeat comes.
        portal.closeSessions();
    } else if (across == HeldAcross::awayTooLong) {
        portal.drop();
    } else {
        portal.drop();
        portal.take();
        ASSERT_TRUE(
            waitUntil([&] { return loggedTextSince(mark).contains("Global shortcuts bound"); }, testDeadline(10s)));
        portal.activate(QStringLiteral("activate"));  // the key repeats: it is still down
        ASSERT_TRUE(waitUntil([&] { return loggedTextSince(mark).contains("is still down"); }));
        EXPECT_EQ(described(log), pressed);
        portal.deactivate(QStringLiteral("activate"));
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            return described(log) == std::vector<std::string>{pressed[0], released[0]};
        },
        testDeadline(10s)))
        << loggedTextSince(mark).toStdString();
    EXPECT_FALSE(held->anyHeld());
    if (across == HeldAcross::closedAndLetGo) {
        // Let go once the session was back, not when it was lost.
        const QString logged = loggedTextSince(mark);
        EXPECT_LT(logged.indexOf("Global shortcuts bound"), logged.indexOf("was let go meanwhile"))
            << logged.toStdString();
        EXPECT_NE(logged.indexOf("Global shortcuts bound"), -1);
    }
    if (across == HeldAcross::awayTooLong) {
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.first().contains("release could not be heard")) << notices.first().toStdString();
    } else {
        EXPECT_TRUE(notices.isEmpty()) << notices.join("\n").toStdString();
    }
    source.stop();
}

INSTANTIATE_TEST_SUITE_P(Across, WaylandKeySourceHeldTest,
                         ::testing::Values(HeldAcross::closedAndLetGo, HeldAcross::awayTooLong,
                                           HeldAcross::stillHeldAfterReturn),
                         [](const auto& info) {
                             switch (info.param) {
                             case HeldAcross::closedAndLetGo: return std::string("ClosedAndLetGoMeanwhile");
                             case HeldAcross::awayTooLong: return std::string("PortalAwayTooLong");
                             case HeldAcross::stillHeldAfterReturn: return std::string("StillHeldAfterItsReturn");
                             }
                             return std::string();
                         });

// Only push-to-talk is held through the loss of the portal's session. Hands-free did its work at
// its press; its release, lost with the front-end, must not make its next press pass for the
// repeat of a key still held.
TEST(WaylandKeySourceTest, HandsFreeActiveWhenThePortalsSessionIsLostIsLetGoAndItsNextPressCounts) {
    FakePortal portal;
    ASSERT_TRUE(portal.start());
    QTemporaryDir folder;
    WaylandKeySource source(optionsFor(folder.path()));
    source.setHoldTimes({testDeadline(10s), testDeadline(10s)});
    source.setBindings({{HotkeyAction::activate, {Hotkey::rightOptionKeyCode, 0}},
                        {HotkeyAction::lock, {Hotkey::rightControlKeyCode, 0}}});
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    ASSERT_TRUE(waitUntil([&] { return source.choice().has_value(); }, testDeadline(10s)));
    ASSERT_EQ(source.choice()->source, HotkeySource::portal);

    const std::string code = std::to_string(Hotkey::rightControlKeyCode);
    const std::string down = "flags:" + code + ":1", up = "flags:" + code + ":0";
    portal.activate(QStringLiteral("lock"));
    ASSERT_TRUE(waitUntil([&] { return described(log) == std::vector<std::string>{down}; }));
    const qsizetype mark = logMark();
    portal.drop();
    portal.take();
    ASSERT_TRUE(waitUntil([&] { return loggedTextSince(mark).contains("Global shortcuts bound"); }, testDeadline(10s)));
    EXPECT_EQ(described(log), (std::vector<std::string>{down, up}));
    portal.activate(QStringLiteral("lock"));  // pressed again
    EXPECT_TRUE(waitUntil([&] {
        return described(log) == std::vector<std::string>{down, up, down};
    })) << loggedTextSince(mark).toStdString();
    EXPECT_FALSE(loggedTextSince(mark).contains("is still down")) << loggedTextSince(mark).toStdString();
    source.stop();
}

TEST(WaylandKeySourceTest, APortalSessionThatCannotBeMadeAgainGivesWayToTheNextSourceAndSaysSo) {
    FakePortal portal;
    ASSERT_TRUE(portal.start());
    QTemporaryDir folder;
    const QByteArray node = QFile::encodeName(folder.filePath("event3"));
    ASSERT_EQ(mkfifo(node.constData(), 0600), 0);
    WaylandKeySource::Options options = optionsFor(folder.path());
    options.portalDeadlines.remakeDelay = 20ms;
    options.portalDeadlines.remakeAttempts = 2;
    // Made by the session's back-end, whose hub notice reads the choice.
    WaylandBackend backend(DesktopSession{});
    const std::unique_ptr<WaylandKeySource> made = backend.makeWaylandKeySource(options);
    WaylandKeySource& source = *made;
    source.setBindings(kActivateOnly);
    QStringList notices;  // what the pill is given
    source.setNoticeHandler([&](const QString& notice) { notices << notice; });
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    ASSERT_TRUE(waitUntil([&] { return source.choice().has_value(); }, testDeadline(10s)));
    ASSERT_EQ(source.choice()->source, HotkeySource::portal);
    portal.activate(QStringLiteral("activate"));
    ASSERT_TRUE(waitUntil([&] { return described(log) == std::vector<std::string>{"flags:61:1"}; }));

    // The desktop ends the session mid-dictation and will not make another.
    const qsizetype mark = logMark();
    portal.setMode("CreateSession", "error");
    portal.closeSessions();
    EXPECT_TRUE(waitUntil([&] { return described(log) == std::vector<std::string>{"flags:61:1", "flags:61:0"}; }));
    ASSERT_TRUE(
        waitUntil([&] { return source.choice() && source.choice()->source == HotkeySource::evdev; }, testDeadline(10s)))
        << loggedTextSince(mark).toStdString();
    EXPECT_EQ(source.choice()->gaps, QList<HotkeySourceGap>{HotkeySourceGap::portalLost});
    // The first, then two attempts, each under the kept name (asked again after a refusal) and then
    // a fresh one.
    EXPECT_EQ(portal.log().filter("CreateSession").size(), 1 + 2 * (1 + PortalSession::keptNameRetries + 1));
    EXPECT_TRUE(backend.inputNeeds().full.contains("could not be bound again"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains("keyboard devices")) << notices.first().toStdString();

    // The keyboard devices hear the hotkey now.
    const int writer = ::open(node.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const QByteArray press = key(KEY_RIGHTALT, 1) + key(KEY_RIGHTALT, 0);
    ASSERT_EQ(::write(writer, press.constData(), size_t(press.size())), press.size());
    EXPECT_TRUE(waitUntil([&] { return described(log).size() == 4; }));
    ::close(writer);

    // The portal restarts, working again. The keyboard devices keep the hotkey until a shortcut of
    // the portal's is heard (nothing confirms what it says it bound); then it takes the hotkey back
    // and says so, and the keyboard devices are no longer followed.
    portal.drop();
    portal.setMode("CreateSession", "accept");
    portal.take();
    ASSERT_TRUE(
        waitUntil([&] { return loggedTextSince(mark).contains("until one of them is heard"); }, testDeadline(10s)))
        << loggedTextSince(mark).toStdString();
    EXPECT_EQ(source.choice()->source, HotkeySource::evdev);
    portal.activate(QStringLiteral("activate"));
    ASSERT_TRUE(waitUntil([&] { return source.choice() && source.choice()->source == HotkeySource::portal; }))
        << loggedTextSince(mark).toStdString();
    EXPECT_TRUE(notices.value(1).contains("bound again")) << notices.join("\n").toStdString();
    EXPECT_FALSE(backend.inputNeeds().full.contains("could not be bound again"));
    portal.deactivate(QStringLiteral("activate"));
    EXPECT_TRUE(waitUntil([&] { return described(log).size() == 6; })) << ::testing::PrintToString(described(log));
    source.stop();
}

TEST(WaylandKeySourceTest, WithNothingToHearTheHotkeyFromTheNoticeSaysWhatIsMissing) {
    QTemporaryDir folder;  // no keyboard device, no portal on the bus, no XWayland
    ASSERT_FALSE(FakePortal::portalReachable())
        << "a desktop portal answers on this bus: run the test under scripts/with-desktop.sh, whose bus starts none";
    const qsizetype mark = loggedText().size();
    WaylandBackend backend(DesktopSession{});
    const std::unique_ptr<WaylandKeySource> made = backend.makeWaylandKeySource(optionsFor(folder.path()));
    WaylandKeySource& source = *made;
    source.setBindings(kActivateOnly);
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), AbstractKeySource::Method::Preferred, {}));
    ASSERT_TRUE(waitUntil([&] { return source.choice().has_value(); }, testDeadline(10s)));
    EXPECT_EQ(source.choice()->source, HotkeySource::none);
    EXPECT_TRUE(loggedTextSince(mark).contains("Vantrose cannot hear the hotkey in this session"))
        << loggedTextSince(mark).toStdString();

    // The hub and the onboarding read it from the session's back-end.
    EXPECT_FALSE(backend.keyInputAvailable());
    const DesktopBackend::InputNeeds needs = backend.inputNeeds();
    EXPECT_EQ(needs.full, source.choice()->notice());
    EXPECT_TRUE(needs.full.contains("connect a keyboard Vantrose can read")) << needs.full.toStdString();
    EXPECT_TRUE(needs.brief.contains("input group")) << needs.brief.toStdString();
    source.stop();
}

}  // namespace
