// The paste on Sway (headless, run as a user of the test's own): the clipboard through
// data-control, the chord through the virtual keyboard, into a native Wayland GTK field.
#include "Platform/Wayland/DataControlClipboard.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandPasteParts.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"

#include "support/LogText.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/WaylandCompositors.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class SwayPasteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.start()) {
            if (!sway.skipReason().isEmpty()) GTEST_SKIP() << sway.skipReason().toStdString();
            FAIL() << "Sway did not start:\n" << sway.log().toStdString();
        }
    }

    // The clipboard's every type with its content.
    std::map<QString, QByteArray> clipboardContents() {
        std::map<QString, QByteArray> contents;
        for (const QString& type : waylandClipboardTypes(sway.socket()))
            contents[type] = waylandClipboard(sway.socket(), type).value_or("<unreadable>");
        return contents;
    }

    // The session's paste, saving the user's copy within the tests' deadline: wl-copy serves that
    // copy from another process, which on a busy machine takes longer than the program's second
    // to give every format, and these cases check that every one comes back.
    std::unique_ptr<Paster> makePaster(Paster::FrontApp frontApp = {}) {
        return std::make_unique<Paster>([socket = sway.socket(), frontApp = std::move(frontApp)] {
            Paster::Parts parts = openWaylandPasteParts(socket, testXDisplay(), frontApp, nullptr, nullptr);
            parts.saveBudget = testDeadline(TextInserter::saveBudget);
            return parts;
        });
    }

    // Puts something on the clipboard the way another program does, and waits until it is there.
    std::unique_ptr<WaylandCopy> userCopies(const QByteArray& data, const QString& mimeType = {}) {
        auto copy = std::make_unique<WaylandCopy>(sway.socket(), data, mimeType);
        const QString probe = mimeType.isEmpty() ? QStringLiteral("text/plain") : mimeType;
        EXPECT_TRUE(waitUntil([&] { return waylandClipboard(sway.socket(), probe) == data; }));
        return copy;
    }

    // A keyboard of the test's own, for the keys a user would press.
    bool press(uint32_t keysym) {
        if (!keys) {
            keysConnection = std::make_shared<WaylandConnection>(QStringLiteral("test-keys"));
            if (!keysConnection->connect(sway.socket())) return false;
            keys = std::make_unique<WaylandVirtualKeyboard>(keysConnection);
        }
        return keys->pressKeys({}, keysym);
    }

    SwayCompositor sway;
    std::shared_ptr<WaylandConnection> keysConnection;
    std::unique_ptr<WaylandVirtualKeyboard> keys;
};

TEST_F(SwayPasteDesktopTest, PastesIntoTheNativeFieldAndGivesTheUsersClipboardBack) {
    auto copy = userCopies("user text");
    const auto before = clipboardContents();
    ASSERT_GE(before.size(), 2u);  // wl-copy offers a text under several names

    WaylandGtkEntry entry(sway.socket(), "Vantrose paste target");
    ASSERT_TRUE(sway.waitForFocus(entry.pid())) << "the field never took the focus";

    const auto paster = makePaster();
    const Paster::Result result = paster->paste(QStringLiteral("dictated wörds"));
    EXPECT_EQ(paster->clipboardWay(), "data-control");
    EXPECT_TRUE(paster->canSendKeys());
    const PasteOutcome& o = result.outcome;
    EXPECT_TRUE(o.success);
    EXPECT_TRUE(o.userNotice.isEmpty()) << o.userNotice.toStdString();
    EXPECT_TRUE(o.clipboardSaved);
    EXPECT_TRUE(o.clipboardWritten);
    EXPECT_TRUE(o.pasteSimulated);
    EXPECT_FALSE(o.hasPrivilegeIssues);
    EXPECT_FALSE(o.clipboardRestored);
    EXPECT_EQ(o.clipboardLengthBefore, 9);
    EXPECT_EQ(o.clipboardLengthAfter, 14);
    ASSERT_TRUE(result.scheduleRestore);

    // Until the restore the clipboard holds the text, marked for clipboard managers as a secret.
    EXPECT_EQ(waylandClipboard(sway.socket(), "text/plain;charset=utf-8"), QStringLiteral("dictated wörds").toUtf8());
    EXPECT_EQ(waylandClipboard(sway.socket(), PasteClipboard::kConcealedFormat), "secret");

    ASSERT_TRUE(press(XKB_KEY_Return));
    EXPECT_EQ(entry.waitForPrintedText(), QStringLiteral("dictated wörds"));

    paster->restore(result.generation);
    EXPECT_EQ(clipboardContents(), before);
    ASSERT_TRUE(paster->lastOutcome());
    EXPECT_TRUE(paster->lastOutcome()->clipboardRestored);
}

// Paste-last held on: the user's keyboard still holds Ctrl and Super while the chord goes. The
// virtual keyboard's keys carry a modifier state of their own, so the field gets Ctrl+V, not
// Ctrl+Super+V, and the user's keys are left as they are.
TEST_F(SwayPasteDesktopTest, ModifiersHeldOnTheUsersKeyboardDoNotJoinTheChord) {
    WaylandGtkEntry entry(sway.socket(), "Vantrose paste target");
    ASSERT_TRUE(sway.waitForFocus(entry.pid())) << "the field never took the focus";
    auto userConnection = std::make_shared<WaylandConnection>(QStringLiteral("test-held-keys"));
    ASSERT_TRUE(userConnection->connect(sway.socket()));
    WaylandVirtualKeyboard userKeyboard(userConnection);
    ASSERT_TRUE(userKeyboard.isAvailable());
    std::atomic<bool> held{false};
    // Ctrl and Super down, held well past the paste.
    std::thread user([&] {
        held = true;
        userKeyboard.pressKeys({XKB_KEY_Control_L}, XKB_KEY_Super_L, testDeadline(3s));
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    QTest::qWait(300);  // the keys are down

    const auto paster = makePaster();
    const Paster::Result result = paster->paste(QStringLiteral("pasted once"));
    user.join();
    EXPECT_TRUE(result.outcome.success);
    ASSERT_TRUE(press(XKB_KEY_Return));
    EXPECT_EQ(entry.waitForPrintedText(), QStringLiteral("pasted once"));
    paster->restore(result.generation);
}

// What happens to the user's clipboard: given back, left empty, or the copy made meanwhile kept.
TEST_F(SwayPasteDesktopTest, RestoreGivesBackOnlyWhatShouldComeBack) {
    enum class Expect { TheUsersCopy, Empty, TheNewerCopy };
    struct Case {
        const char* name;
        QByteArray data;  // what the user copied; nothing when empty
        QString mimeType;
        bool byPasswordManager;  // copied with the concealed mark
        bool copiesMeanwhile;    // the user copies again before the restore
        Expect expect;
    };
    const Case cases[] = {
        {"text under several names", "user text", {}, false, false, Expect::TheUsersCopy},
        {"an image, byte for byte", pngBytes(), "image/png", false, false, Expect::TheUsersCopy},
        {"an empty clipboard stays empty", {}, {}, false, false, Expect::Empty},
        {"a password manager's copy is not brought back", "hunter2", {}, true, false, Expect::Empty},
        {"a copy made after the paste stays", "user text", {}, false, true, Expect::TheNewerCopy},
    };
    // A program reads each paste, so each counts as pasted and is restored after.
    WaylandClipboardReader reader(sway.socket());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WaylandCopy> copy;
        auto managerConnection = std::make_shared<WaylandConnection>(QStringLiteral("test-manager"));
        std::unique_ptr<DataControlClipboard> passwordManager;
        if (c.byPasswordManager) {
            ASSERT_TRUE(managerConnection->connect(sway.socket()));
            passwordManager = std::make_unique<DataControlClipboard>(managerConnection);
            ASSERT_TRUE(passwordManager->start());
            ASSERT_TRUE(passwordManager->write(QString::fromUtf8(c.data), std::nullopt));
        } else if (!c.data.isEmpty()) {
            copy = userCopies(c.data, c.mimeType);
        }
        const auto before = clipboardContents();
        EXPECT_EQ(before.empty(), c.data.isEmpty());

        const auto paster = makePaster();
        const auto result = paster->paste(QStringLiteral("dictated"));
        ASSERT_TRUE(result.scheduleRestore);
        std::unique_ptr<WaylandCopy> newer;
        if (c.copiesMeanwhile) newer = userCopies("newer copy");
        paster->restore(result.generation);

        switch (c.expect) {
        case Expect::TheUsersCopy: EXPECT_EQ(clipboardContents(), before); break;
        case Expect::Empty: EXPECT_TRUE(waylandClipboardTypes(sway.socket()).isEmpty()); break;
        case Expect::TheNewerCopy:
            EXPECT_EQ(waylandClipboard(sway.socket(), "text/plain"), "newer copy");
            EXPECT_FALSE(paster->lastOutcome()->clipboardRestored);
            break;
        }
    }
}

TEST_F(SwayPasteDesktopTest, ASecondPasteBeforeTheRestoreStillGivesTheUsersCopyBack) {
    WaylandClipboardReader reader(sway.socket());  // takes each paste
    auto copy = userCopies("user text");
    const auto before = clipboardContents();
    const auto paster = makePaster();
    const auto first = paster->paste(QStringLiteral("first"));
    const auto second = paster->paste(QStringLiteral("second"));
    EXPECT_TRUE(second.outcome.clipboardSaved);
    EXPECT_EQ(second.outcome.clipboardLengthBefore, 5);  // the first text, not the user's

    paster->restore(first.generation);  // overtaken: the second paste restores
    EXPECT_EQ(waylandClipboard(sway.socket(), "text/plain"), "second");
    paster->restore(second.generation);
    EXPECT_EQ(clipboardContents(), before);
}

// The chord as a program receives it: an X client under Sway's XWayland (xev) shows the
// modifiers held with the V.
TEST_F(SwayPasteDesktopTest, TerminalsGetCtrlShiftVAndOtherProgramsCtrlV) {
    struct Case {
        const char* frontAppId;
        const char* state;  // X modifier mask: Control 0x4, Shift 0x1
    };
    const Case cases[] = {{"org.gnome.Terminal", "0x5"}, {"org.gnome.TextEditor", "0x4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frontAppId);
        ChildProcess xev = sway.startXClient("xev", {"-event", "keyboard"});
        ASSERT_TRUE(sway.waitForFocus([](const SwayCompositor::Window& w) { return w.title == "Event Tester"; }))
            << "xev never took the focus";

        const auto paster = makePaster([&c] { return ActiveWindowInfo{0, 0, c.frontAppId, {}, {}}; });
        ASSERT_TRUE(paster->paste(QStringLiteral("x")).outcome.pasteSimulated);

        QString seen;
        QString state;
        EXPECT_TRUE(waitUntil([&] {
            seen += QString::fromLocal8Bit(xev->readAllStandardOutput());
            static const QRegularExpression line(
                QStringLiteral("state (0x[0-9a-f]+), keycode \\d+ \\(keysym 0x[0-9a-f]+, [vV]\\)"));
            const auto match = line.match(seen);
            if (match.hasMatch()) state = match.captured(1);
            return !state.isEmpty();
        })) << seen.toStdString();
        EXPECT_EQ(state, c.state);
    }
}

// The restore waits for the field to read the text: a write counts as read only once another
// client has asked for it, so a field that handles the paste keys late still gets the text.
TEST_F(SwayPasteDesktopTest, AWriteCountsAsReadOnlyOnceAnotherClientAskedForIt) {
    auto connection = std::make_shared<WaylandConnection>(QStringLiteral("test-clipboard"));
    ASSERT_TRUE(connection->connect(sway.socket()));
    DataControlClipboard clipboard(connection);
    ASSERT_TRUE(clipboard.start());
    const uint64_t first = clipboard.write(QStringLiteral("dictated"), std::nullopt);
    ASSERT_NE(first, 0u);
    EXPECT_FALSE(clipboard.wasRead(first));
    EXPECT_EQ(waylandClipboard(sway.socket(), "text/plain"), "dictated");
    EXPECT_TRUE(clipboard.wasRead(first));
    // A new write is unread again.
    const uint64_t second = clipboard.write(QStringLiteral("again"), std::nullopt);
    ASSERT_NE(second, 0u);
    EXPECT_FALSE(clipboard.wasRead(second));
    EXPECT_FALSE(clipboard.wasRead(0));
}

// Saving the user's clipboard stays within its limits and never waits past its budget.
TEST_F(SwayPasteDesktopTest, SavingTheClipboardKeepsToItsLimits) {
    struct Case {
        const char* name;
        PasteClipboard::SaveLimits limits;
        bool ownerFrozen;
        bool complete;
        size_t formatsKept;
    };
    // An owner that answers is given the time of a wait; only the one that never answers gets a
    // short budget, which the save must keep to.
    const auto answered = testDeadline(2s);
    const Case cases[] = {
        {"everything fits", {1 << 20, 1 << 20, answered}, false, true, 5},
        {"each format too large", {1 << 20, 1024, answered}, false, false, 0},
        {"room for two formats in all", {qint64{10} * 1024, 1 << 20, answered}, false, false, 2},
        {"an owner that never answers", {1 << 20, 1 << 20, 300ms}, true, false, 0},
    };
    auto connection = std::make_shared<WaylandConnection>(QStringLiteral("test-clipboard"));
    ASSERT_TRUE(connection->connect(sway.socket()));
    DataControlClipboard clipboard(connection);
    ASSERT_TRUE(clipboard.start());
    char fill = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text(4096, fill++);  // wl-copy offers it under five names; a new one each time
        auto copy = userCopies(text);
        if (c.ownerFrozen) copy->freeze();
        QElapsedTimer clock;
        clock.start();
        const PasteClipboard::Saved saved = clipboard.save(c.limits);
        if (c.ownerFrozen) {
            EXPECT_LT(clock.elapsed(), 2000);
        }
        EXPECT_EQ(saved.complete, c.complete);
        EXPECT_EQ(saved.empty, c.formatsKept == 0);
        if (c.formatsKept > 0) {
            EXPECT_EQ(saved.plainText, QString::fromLatin1(text));
        }

        // What was kept is what comes back.
        const uint64_t ticket = clipboard.write(QStringLiteral("dictated"), std::nullopt);
        ASSERT_NE(ticket, 0u);
        if (c.formatsKept > 0) {
            ASSERT_TRUE(clipboard.giveBack(ticket));
            EXPECT_EQ(size_t(waylandClipboardTypes(sway.socket()).size()), c.formatsKept);
        } else {
            clipboard.forget();
        }
    }
}

}  // namespace
