// The built program on GNOME's real pieces, as a user meets it there: mutter headless with its
// XWayland, the real portal front-end and GNOME's back-end, whose consent dialog is allowed over
// the accessibility bus. GNOME 43 has no global shortcuts, so the hotkey is XWayland's while an
// X11 window has the focus: Right Alt held over spoken audio, let go, and the words land in a GTK
// field on XWayland, the first dictation after the consent included; paste-last pressed as the
// user presses it pastes the last text there too.
#include "Foundation/AppPaths.h"
#include "Platform/Wayland/HeldKeys.h"
#include "Platform/X11/X11KeyInjector.h"

#include "support/DesktopDictation.h"
#include "support/GnomeDesktop.h"
#include "support/LoopbackStreamingServer.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/ProgramUnderTest.h"
#include "support/RealPortal.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

namespace {

using namespace std::chrono_literals;

// Keys pressed on mutter's XWayland through XTest, as a user's keyboard reaches X11 windows there.
class XWaylandKeys {
public:
    explicit XWaylandKeys(const GnomeRemoteDesktop& gnome) : m_keys(gnome.xDisplay().toLocal8Bit()) {
        // Xlib takes the display's cookie from the environment's authority file at the first use.
        const QByteArray authority = qgetenv("XAUTHORITY");
        qputenv("XAUTHORITY", gnome.xAuthority().toLocal8Bit());
        m_available = m_keys.isAvailable();
        qputenv("XAUTHORITY", authority);
    }
    bool available() const { return m_available; }
    bool send(unsigned long keysym, bool down) {
        const uint8_t keycode = m_keys.keycodeForKeysym(keysym);
        return keycode != 0 && m_keys.sendKey(keycode, down);
    }
    // Whether XWayland has the key down, from whichever keyboard.
    bool isDown(unsigned long keysym) {
        const uint8_t keycode = m_keys.keycodeForKeysym(keysym);
        if (keycode == 0) return false;
        const std::vector<uint8_t> held = m_keys.heldKeys({keycode}, nullptr);
        return std::find(held.begin(), held.end(), keycode) != held.end();
    }

private:
    X11KeyInjector m_keys;
    bool m_available = false;
};

// xclip on mutter's XWayland: the user's copy made (its process serves it from the background
// until another program takes the clipboard) or the clipboard read.
QByteArray xclip(const GnomeRemoteDesktop& gnome, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessEnvironment(gnome.xClientEnvironment());
    process.start("xclip", QStringList{"-selection", "clipboard"} + arguments);
    if (!process.waitForStarted(5000)) return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) process.kill();
    return process.readAllStandardOutput();
}

class GnomeDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual desktop (scripts/with-desktop.sh)";
        if (!RealPortal::installed() || !GnomeRemoteDesktop::installed())
            GTEST_SKIP() << "mutter or GNOME's portal back-end is not there (scripts/install-deps.sh)";
        ASSERT_TRUE(SpeechFixture::toolsAvailable()) << "flite and sox make the spoken sentence";
        ASSERT_TRUE(ProgramUnderTest::isBuilt());
        if (compositor() == GnomeRemoteDesktop::Compositor::Shell && !GnomeRemoteDesktop::shellInstalled())
            GTEST_SKIP() << "gnome-shell is not there (scripts/install-deps.sh)";
        ASSERT_TRUE(gnome.start(true, compositor())) << gnome.output().toStdString();
        ASSERT_TRUE(portal.start()) << portal.log().toStdString();
        ASSERT_TRUE(server.start());
        seedSignedInAccount(server);
        QDir(AppPaths::logDir()).removeRecursively();
        QDir(AppPaths::dataDir()).removeRecursively();
    }

    void TearDown() override {
        if (app) app->stop();
    }

    virtual GnomeRemoteDesktop::Compositor compositor() const { return GnomeRemoteDesktop::Compositor::Mutter; }

    // Starts the program on mutter's session; the keyboard control it asks for at start waits.
    void launch() {
        QProcessEnvironment environment = gnome.xClientEnvironment();
        environment.insert("WAYLAND_DISPLAY", gnome.waylandDisplay());
        environment.insert("XDG_SESSION_TYPE", "wayland");
        environment.insert("XDG_CURRENT_DESKTOP", "GNOME");
        environment.remove("GDK_BACKEND");
        app = std::make_unique<ProgramUnderTest>(environment);
        app->keepErrorOutput();
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(app->waitUntilReady());
    }

    // Starts the program on mutter's session and allows (or declines) the keyboard control it asks
    // for at start.
    void launchAndConsent(bool allow = true) {
        ASSERT_NO_FATAL_FAILURE(launch());
        ASSERT_TRUE(gnome.answer(allow)) << gnome.output().toStdString() << programLog().toStdString();
        const QString answered =
            allow ? "Keyboard control through the desktop portal is ready" : "(asked again at the next dictation)";
        ASSERT_TRUE(waitUntil([&] { return programLog().contains(answered); }, kLongWait))
            << programLog().toStdString() << portal.log().right(3000).toStdString();
        EXPECT_TRUE(waitUntil([] { return programLog().contains("HotkeySource: Global hotkey from: x11"); }, kLongWait))
            << programLog().toStdString();
        // The dialog was asked for on behalf of the program's window: asked for before any was
        // shown, it named none ("Unhandled parent window type") and could open under the hub.
        EXPECT_FALSE(gnome.output().contains("Unhandled parent window type")) << gnome.output().toStdString();
    }

    // Starts the user's keyboard and primes XWayland's: a seat that had no keyboard loses its first
    // key, and keys right behind it now and then, while XWayland takes the new keyboard on. So Shift
    // goes down until XWayland has it down (pressed again each half second it has not), and is let
    // go; the keys after it come behind one XWayland has taken.
    void primeKeyboard(MutterKeyboard& keyboard) {
        ASSERT_TRUE(keyboard.start());
        XWaylandKeys xwayland(gnome);
        ASSERT_TRUE(xwayland.available());
        QElapsedTimer sincePress;
        sincePress.start();
        ASSERT_TRUE(keyboard.send(XK_Shift_L, true));
        const auto pressAgain = [&] {
            sincePress.restart();
            return keyboard.send(XK_Shift_L, false) && keyboard.send(XK_Shift_L, true);
        };
        ASSERT_TRUE(waitUntil(
            [&] { return xwayland.isDown(XK_Shift_L) || (sincePress.elapsed() >= 500 && !pressAgain()); }, kLongWait))
            << "XWayland never had the user's Shift down";
        ASSERT_TRUE(keyboard.send(XK_Shift_L, false));
        ASSERT_TRUE(waitUntil([&] { return !xwayland.isDown(XK_Shift_L); }, kLongWait));
    }

    // Holds Right Alt over the spoken sentence, lets go, and waits until the field holds `expected`.
    void dictateInto(XWaylandGtkField& field, XWaylandKeys& keys, const QString& sentence, const QString& expected) {
        const qsizetype mark = programLog().size();
        const QString failure =
            holdKeyAndSpeak([&](bool down) { return keys.send(XK_Alt_R, down); },
                            [&] { return programLog().mid(mark).contains("Pipeline: Listening (mic:"); },
                            spokenSentence(sentence), kLongWait);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().toStdString();
        std::optional<QString> text;
        EXPECT_TRUE(waitUntil([&] { return (text = field.text()) == expected; }, kLongWait))
            << "field: " << text.value_or("(unread)").toStdString() << "\n"
            << programLog().mid(mark).toStdString();
        EXPECT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Pasted in"); }, kLongWait))
            << programLog().mid(mark).toStdString();
        // Recorded: it is the last text from now on.
        const int saved = ++m_dictations;
        EXPECT_TRUE(waitUntil([&] { return savedDictationCount() == saved; }, kLongWait));
    }

    GnomeRemoteDesktop gnome;
    RealPortal portal{{GnomeRemoteDesktop::entry()}, "GNOME"};
    LoopbackVendorServer server;
    std::unique_ptr<ProgramUnderTest> app;

    int m_dictations = 0;
};

TEST_F(GnomeDictationTest, DictationsFromTheFirstAfterTheConsentAndPasteLastLandInAnXWaylandField) {
    LoopbackStreamingServer streaming(server);
    ASSERT_NO_FATAL_FAILURE(launchAndConsent());
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    // The user goes to a field of an X11 program.
    XWaylandGtkField field(gnome);
    ASSERT_TRUE(field.waitUntilShown(kLongWait));
    ASSERT_TRUE(field.waitUntilActive(kLongWait)) << "the field never became the active window";
    XWaylandKeys keys(gnome);
    ASSERT_TRUE(keys.available());

    // The user's own copy, made by an X11 program; it comes back after each paste.
    const QByteArray userCopy = "the user's own clipboard";
    xclip(gnome, {"-i"}, userCopy);
    const auto clipboardIsTheUsers = [&] { return xclip(gnome, {"-o"}) == userCopy; };
    ASSERT_TRUE(waitUntil(clipboardIsTheUsers, kLongWait));

    // The very first dictation after the consent.
    streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QStringLiteral("we ship on friday"),
                                                                            QStringLiteral("We ship on Friday.")));
    ASSERT_NO_FATAL_FAILURE(dictateInto(field, keys, "we ship on friday", "We ship on Friday."));
    // And the next one continues the field's text.
    streaming.scriptNextCommit(
        LoopbackStreamingServer::CommitReply::result(QStringLiteral("then we test"), QStringLiteral("Then we test.")));
    ASSERT_NO_FATAL_FAILURE(dictateInto(field, keys, "then we test", "We ship on Friday. Then we test."));
    EXPECT_TRUE(waitUntil(clipboardIsTheUsers, kLongWait)) << xclip(gnome, {"-o"}).toStdString();

    // Paste-last pressed as the user presses it: Ctrl and Super held, V pressed and let go, and the
    // Ctrl and Super let go a moment later. The paste keys wait until they are up: sent while the
    // user holds them, the field would get Ctrl+Super+V (here, where XTest's keys and the portal's
    // are two keyboards to XWayland, it pasted at once and then again and again, the V repeating).
    // Held on past the paste's wait, they are let go of for the paste keys and pressed again after:
    // one copy either way.
    // The keys are pressed on a keyboard of mutter's seat, as the user's are (mutter adds the keys
    // it holds to the program's).
    MutterKeyboard userKeyboard;
    ASSERT_TRUE(userKeyboard.start());
    QString expected = "We ship on Friday. Then we test.";
    for (const auto held : {300ms, 1500ms}) {
        SCOPED_TRACE(held.count());
        const qsizetype mark = programLog().size();
        for (const uint32_t key : {XK_Control_L, XK_Super_L, XK_v}) ASSERT_TRUE(userKeyboard.send(key, true));
        ASSERT_TRUE(userKeyboard.send(XK_v, false));
        ASSERT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Paste last transcript"); }, kLongWait))
            << programLog().mid(mark).toStdString();
        QTest::qWait(int(held.count()));  // a user's fingers leave the keys after the V
        if (held < HeldKeys::chordWait) {
            EXPECT_EQ(field.text(), expected);  // nothing pasted while they are held
        }
        for (const uint32_t key : {XK_Super_L, XK_Control_L}) ASSERT_TRUE(userKeyboard.send(key, false));
        expected += " Then we test.";
        std::optional<QString> text;
        // The last text as it was pasted, with the space that continued the field's sentence.
        EXPECT_TRUE(waitUntil([&] { return (text = field.text()) == expected; }, kLongWait))
            << "field: " << text.value_or("(unread)").toStdString() << "\n"
            << programLog().mid(mark).toStdString();
        EXPECT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Pasted in"); }, kLongWait));
        QTest::qWait(500);  // no second copy
        EXPECT_EQ(field.text(), expected);
    }

    EXPECT_TRUE(waitUntil(clipboardIsTheUsers, kLongWait)) << xclip(gnome, {"-o"}).toStdString();

    // The user types on after the pastes: the keys reach the field. (Keys that looked lost on mutter
    // after a paste from xclip's clipboard were the tooling's: headless mutter's XWayland drops the
    // first key of a seat that had no keyboard, which the session's primer covers; a Ctrl+V's text
    // comes only once the field has fetched the selection, so keys typed at once after it land
    // before it; and XTest keys held while the portal's go out leave a key repeating. So each step
    // here waits for what the field holds, and for the paste, before the next.)
    ASSERT_TRUE(keys.send(XK_z, true));
    ASSERT_TRUE(keys.send(XK_z, false));
    std::optional<QString> text;
    EXPECT_TRUE(waitUntil([&] { return (text = field.text()) == expected + "z"; }, kLongWait))
        << "field: " << text.value_or("(unread)").toStdString();
}

class GnomeConsentAtDictationTest : public GnomeDictationTest, public ::testing::WithParamInterface<bool> {};

// Declined at start, the keyboard control is asked again at the first dictation's paste; the
// dialog (a window of GNOME's portal on XWayland, over the field) is answered and closes, and the
// focus goes back to the same field. The next dictation is the field's application's again: its
// context names it and reads the field, and what is pasted continues the sentence with a space.
TEST_P(GnomeConsentAtDictationTest, TheFieldIsInFrontAgainOnceTheDialogCloses) {
    const bool allow = GetParam();
    LoopbackStreamingServer streaming(server);
    ASSERT_NO_FATAL_FAILURE(launchAndConsent(false));
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    XWaylandGtkField field(gnome);
    ASSERT_TRUE(field.waitUntilShown(kLongWait));
    ASSERT_TRUE(field.waitUntilActive(kLongWait)) << "the field never became the active window";
    XWaylandKeys keys(gnome);
    ASSERT_TRUE(keys.available());

    // The dictation whose paste asks again.
    const qsizetype asked = programLog().size();
    const qsizetype errorsBefore = app->errorOutput().size();
    streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QStringLiteral("we ship on friday"),
                                                                            QStringLiteral("We ship on Friday.")));
    const QString failure =
        holdKeyAndSpeak([&](bool down) { return keys.send(XK_Alt_R, down); },
                        [&] { return programLog().mid(asked).contains("Pipeline: Listening (mic:"); },
                        spokenSentence("we ship on friday"), kLongWait);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().toStdString();
    ASSERT_TRUE(gnome.answer(allow)) << gnome.output().toStdString() << programLog().mid(asked).toStdString();
    ASSERT_TRUE(waitUntil([&] { return savedDictationCount() == 1; }, kLongWait))
        << programLog().mid(asked).toStdString();
    const QString afterConsent = allow ? "We ship on Friday." : "";
    EXPECT_TRUE(waitUntil([&] { return field.text() == afterConsent; }, kLongWait))
        << field.text().value_or("(unread)").toStdString();
    ASSERT_TRUE(field.waitUntilActive(kLongWait)) << "the focus did not go back to the field";

    // The next dictation, into the same field.
    const qsizetype next = programLog().size();
    streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QStringLiteral("the meeting is at noon"),
                                                                            QStringLiteral("The meeting is at noon.")));
    if (allow) {
        m_dictations = 1;
        ASSERT_NO_FATAL_FAILURE(
            dictateInto(field, keys, "the meeting is at noon", "We ship on Friday. The meeting is at noon."));
    } else {
        // A second refusal is final for this run: the text stays on the clipboard.
        const QString spoken =
            holdKeyAndSpeak([&](bool down) { return keys.send(XK_Alt_R, down); },
                            [&] { return programLog().mid(next).contains("Pipeline: Listening (mic:"); },
                            spokenSentence("the meeting is at noon"), kLongWait);
        ASSERT_TRUE(spoken.isEmpty()) << spoken.toStdString();
        ASSERT_TRUE(waitUntil([&] { return savedDictationCount() == 2; }, kLongWait))
            << programLog().mid(next).toStdString();
    }
    const QString log = programLog().mid(next);
    EXPECT_TRUE(log.contains(QRegularExpression("Built context in \\d+ms — app:[Zz]enity"))) << log.toStdString();
    EXPECT_FALSE(log.contains("xdg-desktop-portal-gnome")) << log.toStdString();
    EXPECT_FALSE(log.contains("Could not get focused element")) << log.toStdString();
    // No GLib critical (nor any other) from the dialog's appearance to the end: the portal's
    // program, which left the accessibility bus's desktop when the first dialog closed and joined
    // it again with this one, is still an application the program can read.
    const QString errors = app->errorOutput().mid(errorsBefore);
    EXPECT_FALSE(errors.contains("CRITICAL")) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, GnomeConsentAtDictationTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Allowed" : "Declined"); });

// The user dictates before answering the dialog the program opened at start. The paste waits for
// that answer as for one asked again (the pill thinks: "Waiting for paste permission"), and the
// dictation key pressed meanwhile is heard at once, press and release: it starts the next
// dictation, whose text is pasted after the first's. Cancel leaves each text on the clipboard,
// said declined.
class GnomeConsentAtStartTest : public GnomeDictationTest,
                                public ::testing::WithParamInterface<std::tuple<bool, GnomeRemoteDesktop::Compositor>> {
protected:
    GnomeRemoteDesktop::Compositor compositor() const override { return std::get<1>(GetParam()); }
};

TEST_P(GnomeConsentAtStartTest, TheFirstPasteWaitsForTheDialogAndTheKeyMeanwhileStartsTheNextDictation) {
    const bool allow = std::get<0>(GetParam());
    LoopbackStreamingServer streaming(server);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    ASSERT_TRUE(gnome.waitForDialog()) << gnome.output().toStdString();
    // The user leaves the dialog and goes to a field.
    XWaylandGtkField field(gnome);
    ASSERT_TRUE(field.waitUntilShown(kLongWait));
    ASSERT_TRUE(field.bringToFront(kLongWait)) << "the field never became the active window";
    // The user's keyboard: mutter's seat, whose keys XWayland has only while its window has the focus.
    MutterKeyboard keyboard;
    ASSERT_NO_FATAL_FAILURE(primeKeyboard(keyboard));
    const auto rightAlt = [&](bool down) { return keyboard.send(XK_Alt_R, down); };

    const qsizetype first = programLog().size();
    streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QStringLiteral("we ship on friday"),
                                                                            QStringLiteral("We ship on Friday.")));
    QString failure = holdKeyAndSpeak(
        rightAlt, [&] { return programLog().mid(first).contains("Pipeline: Listening"); },
        spokenSentence("we ship on friday"), kLongWait);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().mid(first).toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return programLog().mid(first).contains("Waiting for the desktop's permission to paste"); }, kLongWait))
        << programLog().mid(first).toStdString();
    EXPECT_FALSE(programLog().mid(first).contains("could not press the paste keys"));

    // The dictation key while the dialog waits: a dictation, its release heard as it happens. Its
    // paste waits behind the dialog too, and the key once more starts yet another.
    const auto dictateWhileTheDialogWaits = [&](const QString& spoken, const QString& written) {
        const qsizetype mark = programLog().size();
        streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(spoken, written));
        QElapsedTimer released;
        const QString failed = holdKeyAndSpeak(
            [&](bool down) {
                if (!down) released.start();
                return rightAlt(down);
            },
            [&] { return programLog().mid(mark).contains("Pipeline: Listening"); }, spokenSentence(spoken), kLongWait);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << "\n" << programLog().mid(mark).toStdString();
        ASSERT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Push-to-talk UP"); }, kLongWait));
        EXPECT_LT(released.elapsed(), testDeadline(2s).count()) << programLog().mid(mark).toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return programLog().mid(mark).contains("Waiting for the desktop's permission to paste"); },
                      kLongWait))
            << programLog().mid(mark).toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(
        dictateWhileTheDialogWaits(QStringLiteral("then we test"), QStringLiteral("Then we test.")));
    ASSERT_NO_FATAL_FAILURE(dictateWhileTheDialogWaits(QStringLiteral("it works"), QStringLiteral("It works.")));

    ASSERT_TRUE(gnome.answer(allow)) << gnome.output().toStdString() << programLog().mid(first).toStdString();
    if (allow) {
        std::optional<QString> text;
        // In the order spoken, each fitted to the field as the texts before it left it (their
        // contexts read the field empty).
        EXPECT_TRUE(waitUntil(
            [&] {
                text = field.text();
                return text == "We ship on Friday. Then we test. It works.";
            },
            kLongWait))
            << "field: " << text.value_or("(unread)").toStdString() << "\n"
            << programLog().mid(first).toStdString();
    } else {
        // Declined once, the second paste asks again; declined again, that is final. (The earlier
        // notices give way to the dictation under way; their texts are in the history.)
        ASSERT_TRUE(
            waitUntil([&] { return programLog().mid(first).contains("Asking again for keyboard control"); }, kLongWait))
            << programLog().mid(first).toStdString();
        ASSERT_TRUE(gnome.answer(false)) << gnome.output().toStdString() << programLog().mid(first).toStdString();
        ASSERT_TRUE(waitUntil([&] { return savedDictationCount() == 3; }, kLongWait))
            << programLog().mid(first).toStdString();
        EXPECT_EQ(field.text(), "");
        // The history row can be read before the notice's line reaches the log.
        const auto declinedNotices = [&] {
            return programLog().mid(first).count("Not pasted — Paste permission was declined");
        };
        EXPECT_TRUE(waitUntil([&] { return declinedNotices() > 0; }, kLongWait))
            << programLog().mid(first).toStdString();
        EXPECT_EQ(declinedNotices(), 1) << programLog().mid(first).toStdString();
        EXPECT_TRUE(waitUntil([&] { return xclip(gnome, {"-o"}) == "It works."; }, kLongWait))
            << xclip(gnome, {"-o"}).toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return savedDictationCount() == 3; }, kLongWait));
}

INSTANTIATE_TEST_SUITE_P(Answers, GnomeConsentAtStartTest,
                         ::testing::Combine(::testing::Values(true, false),
                                            ::testing::Values(GnomeRemoteDesktop::Compositor::Mutter,
                                                              GnomeRemoteDesktop::Compositor::Shell)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Allowed" : "Declined") + "On" +
                                    GnomeRemoteDesktop::name(std::get<1>(info.param));
                         });

// On gnome-shell the shell's overview (as its switcher and its system dialogs) takes the keyboard
// from XWayland's windows: nothing of the keys reaches X11 while it shows, and a key let go
// meanwhile is let go inside XWayland, once the keyboard comes back, without a release anyone
// hears. The recording ends as the keyboard comes back, and what was said lands in the field,
// not at the key's next press (its release was logged 19-27 s late).
class GnomeShellDictationTest : public GnomeDictationTest {
protected:
    GnomeRemoteDesktop::Compositor compositor() const override { return GnomeRemoteDesktop::Compositor::Shell; }
};

TEST_F(GnomeShellDictationTest, AKeyLetGoWhileTheShellHoldsTheKeyboardEndsTheRecordingWhenItComesBack) {
    LoopbackStreamingServer streaming(server);
    ASSERT_NO_FATAL_FAILURE(launchAndConsent());
    XWaylandGtkField field(gnome);
    ASSERT_TRUE(field.waitUntilShown(kLongWait));
    ASSERT_TRUE(field.bringToFront(kLongWait)) << "the field never became the active window";
    // The user's keyboard: mutter's seat, whose keys XWayland has only while its window has the focus.
    MutterKeyboard keyboard;
    ASSERT_NO_FATAL_FAILURE(primeKeyboard(keyboard));

    const qsizetype mark = programLog().size();
    streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QStringLiteral("we ship on friday"),
                                                                            QStringLiteral("We ship on Friday.")));
    ASSERT_TRUE(keyboard.send(XK_Alt_R, true));
    ASSERT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Pipeline: Listening"); }, kLongWait))
        << programLog().mid(mark).toStdString();
    MicFeeder mic;
    mic.play(spokenSentence("we ship on friday"));
    ASSERT_TRUE(waitUntil([&] { return mic.finished(); }, kLongWait));
    // The shell takes the keyboard; the key is let go while it holds it, and it gives it back.
    ASSERT_TRUE(gnome.setOverview(true));
    ASSERT_TRUE(keyboard.send(XK_Alt_R, false));
    ASSERT_TRUE(gnome.setOverview(false));
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Push-to-talk UP"); }, kLongWait))
        << programLog().mid(mark).toStdString();
    EXPECT_LT(back.elapsed(), testDeadline(2s).count()) << programLog().mid(mark).toStdString();
    std::optional<QString> text;
    EXPECT_TRUE(waitUntil([&] { return (text = field.text()) == "We ship on Friday."; }, kLongWait))
        << "field: " << text.value_or("(unread)").toStdString() << "\n"
        << programLog().mid(mark).toStdString();
    EXPECT_TRUE(waitUntil([&] { return savedDictationCount() == 1; }, kLongWait));
}

// mutter's window manager copies every clipboard the program takes: that copy is no paste. A
// read-only text view and a message box take nothing, so each text stays on the clipboard with
// a notice, and the history says not pasted; the next dictation, into a field, is pasted and the
// text left on the clipboard comes back after it.
TEST_F(GnomeDictationTest, ATextNoFieldTakesStaysOnTheClipboardDespiteTheWindowManagersCopy) {
    LoopbackStreamingServer streaming(server);
    ASSERT_NO_FATAL_FAILURE(launchAndConsent());
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    XWaylandKeys keys(gnome);
    ASSERT_TRUE(keys.available());
    const struct {
        const char* name;
        QStringList zenity;
        const char* spoken;
        const char* written;
        bool pasted;
    } steps[] = {
        {"a read-only text view",
         {"--text-info", "--filename=/dev/null"},
         "we ship on friday",
         "We ship on Friday.",
         false},
        {"a message box", {"--info", "--text=Saved"}, "then we test", "Then we test.", false},
        {"a field", {"--entry", "--text=Field"}, "the meeting is at noon", "The meeting is at noon.", true},
    };
    QByteArray leftOnClipboard;
    int saved = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        XWaylandGtkField window(gnome, step.zenity);
        ASSERT_TRUE(window.waitUntilShown(kLongWait));
        ASSERT_TRUE(window.waitUntilActive(kLongWait)) << "the window never became the active one";
        const qsizetype mark = programLog().size();
        streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QString::fromUtf8(step.spoken),
                                                                                QString::fromUtf8(step.written)));
        const QString failure =
            holdKeyAndSpeak([&](bool down) { return keys.send(XK_Alt_R, down); },
                            [&] { return programLog().mid(mark).contains("Pipeline: Listening (mic:"); },
                            spokenSentence(QString::fromUtf8(step.spoken)), kLongWait);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().mid(mark).toStdString();
        ASSERT_TRUE(waitUntil([&] { return savedDictationCount() == saved + 1; }, kLongWait))
            << programLog().mid(mark).toStdString();
        ++saved;
        if (step.pasted) {
            std::optional<QString> text;
            EXPECT_TRUE(waitUntil([&] { return (text = window.text()) == QString::fromUtf8(step.written); }, kLongWait))
                << "field: " << text.value_or("(unread)").toStdString() << "\n"
                << programLog().mid(mark).toStdString();
            EXPECT_TRUE(waitUntil([&] { return programLog().mid(mark).contains("Pasted in"); }, kLongWait));
            // The text the user was told to paste by hand is back on the clipboard.
            EXPECT_TRUE(waitUntil([&] { return xclip(gnome, {"-o"}) == leftOnClipboard; }, kLongWait))
                << xclip(gnome, {"-o"}).toStdString();
        } else {
            EXPECT_TRUE(
                waitUntil([&] { return programLog().mid(mark).contains("Pipeline: Not pasted — "); }, kLongWait))
                << programLog().mid(mark).toStdString();
            EXPECT_FALSE(programLog().mid(mark).contains("Pasted in")) << programLog().mid(mark).toStdString();
            leftOnClipboard = QByteArray(step.written);
            EXPECT_EQ(xclip(gnome, {"-o"}), leftOnClipboard);
            if (std::optional<QString> text = window.text()) {
                EXPECT_EQ(*text, "");
            }
        }
    }
}

// While the dialog asked again at the paste waits, the user goes to another program's window:
// once allowed, the text does not go there (nor anywhere): it stays on the clipboard, said so.
// The other program may speak to the accessibility bus, or not (or not yet, just started): then
// the bus, which last heard of the dialog, takes the dialog's close for the focus going back to
// the field, while only XWayland saw the other window take it.
class GnomeOtherProgramTest : public GnomeDictationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GnomeOtherProgramTest, AnotherProgramInFrontOnceTheDialogIsAnsweredGetsNothing) {
    const bool accessible = GetParam();
    LoopbackStreamingServer streaming(server);
    ASSERT_NO_FATAL_FAILURE(launchAndConsent(false));
    ASSERT_TRUE(waitUntil([&] { return streaming.openClientCount() == 1; }, kLongWait)) << programLog().toStdString();
    XWaylandGtkField field(gnome);
    ASSERT_TRUE(field.waitUntilShown(kLongWait));
    ASSERT_TRUE(field.waitUntilActive(kLongWait)) << "the field never became the active window";
    XWaylandKeys keys(gnome);
    ASSERT_TRUE(keys.available());

    const qsizetype mark = programLog().size();
    streaming.scriptNextCommit(LoopbackStreamingServer::CommitReply::result(QStringLiteral("we ship on friday"),
                                                                            QStringLiteral("We ship on Friday.")));
    const QString failure =
        holdKeyAndSpeak([&](bool down) { return keys.send(XK_Alt_R, down); },
                        [&] { return programLog().mid(mark).contains("Pipeline: Listening (mic:"); },
                        spokenSentence("we ship on friday"), kLongWait);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().mid(mark).toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return programLog().mid(mark).contains("Asking again for keyboard control"); }, kLongWait))
        << programLog().mid(mark).toStdString();
    // The user sees the dialog, then goes elsewhere.
    ASSERT_TRUE(
        waitUntil([&] { return programLog().mid(mark).contains("App changed → Xdg-desktop-portal-gnome"); }, kLongWait))
        << programLog().mid(mark).toStdString();

    // Another program's window, in front while the dialog waits.
    QProcess other;
    QProcessEnvironment environment = gnome.xClientEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    if (accessible) {
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    } else {
        // With no session bus it finds no accessibility bus either; X11 still shows its window.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        environment.remove("AT_SPI_BUS_ADDRESS");
    }
    other.setProcessEnvironment(environment);
    other.start(QStringLiteral(VANTROSE_BINARY_DIR "/tests/apps/vantrose_fixture"), {"--class", "OtherProgram"});
    ASSERT_TRUE(other.waitForStarted(10000));
    const qint64 otherPid = other.processId();
    const auto xdotool = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(gnome.xClientEnvironment());
        process.start("xdotool", arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput().trimmed();
    };
    // The user clicks it.
    const auto otherInFront = [&] {
        const QByteArray window = xdotool({"search", "--onlyvisible", "--pid", QString::number(otherPid)});
        if (!window.isEmpty()) xdotool({"windowactivate", QString::fromLatin1(window.split('\n').first())});
        return xdotool({"getactivewindow", "getwindowpid"}).toLongLong() == otherPid;
    };
    ASSERT_TRUE(waitUntil(otherInFront, kLongWait)) << "the other program's window never came to the front";

    ASSERT_TRUE(gnome.answer(true)) << gnome.output().toStdString() << programLog().mid(mark).toStdString();
    ASSERT_TRUE(waitUntil([&] { return savedDictationCount() == 1; }, kLongWait))
        << programLog().mid(mark).toStdString();
    EXPECT_TRUE(waitUntil(
        [&] { return programLog().mid(mark).contains("Pipeline: Not pasted — Another window came to the front"); },
        kLongWait))
        << programLog().mid(mark).toStdString();
    EXPECT_EQ(xclip(gnome, {"-o"}), "We ship on Friday.");
    QTest::qWait(500);  // keys that went anyway would have landed by now
    other.kill();
    other.waitForFinished(5000);
    EXPECT_FALSE(QString::fromUtf8(other.readAllStandardOutput()).contains("text: We ship"));
    EXPECT_EQ(field.text(), "");
    if (!accessible) {
        EXPECT_FALSE(programLog().mid(mark).contains(QStringLiteral("Focus moved to pid %1").arg(otherPid)))
            << "the accessibility bus heard of the other program after all";
    }
}

INSTANTIATE_TEST_SUITE_P(Heard, GnomeOtherProgramTest, ::testing::Values(true, false), [](const auto& info) {
    return std::string(info.param ? "OnTheAccessibilityBus" : "ThroughXWaylandOnly");
});

}  // namespace
