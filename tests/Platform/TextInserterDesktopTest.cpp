// Pasting into the fixture window through the CLIPBOARD and XTest, and giving the user's
// clipboard back.
#include "Assembly/DesktopBackends.h"
#include "Foundation/Logger.h"
#include "Models/Hotkey.h"
#include "Models/KeyCodeTable.h"
#include "Platform/Paster.h"
#include "Platform/TextInserter.h"
#include "Platform/Wayland/XWaylandClipboard.h"
#include "Platform/X11/X11ClipboardService.h"
#include "Platform/X11/X11KeyInjector.h"
#include "Platform/X11/X11KeySource.h"

#include "support/FixtureApp.h"
#include "support/KeyEventLog.h"
#include "support/LogText.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/text/QtPrinters.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

QByteArray clipboardOut(const QString& target = "UTF8_STRING", bool* ok = nullptr) {
    return runTool("xclip", {"-selection", "clipboard", "-o", "-t", target}, {}, ok);
}

QByteArray pngBytes() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool logContains(const QString& line) {
    Logger::flush();
    QFile f(Logger::shared().logFilePath());
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(line);
}

// Runs the coroutine to its end while the event loop turns.
PasteOutcome paste(TextInserter& inserter, const QString& text) {
    std::optional<PasteOutcome> outcome;
    auto task = [&]() -> QCoro::Task<> { outcome = co_await inserter.insertText(text); };
    task();
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, testDeadline(10s)));
    return outcome.value_or(PasteOutcome{});
}

class TextInserterDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        inserter.setClipboardRestoreDelay(std::chrono::milliseconds(500));
    }
    FixtureApp fixture{"PasteTarget", "paste target"};
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    TextInserter inserter{*desktop};
};

TEST_F(TextInserterDesktopTest, PastesTheTextAndGivesTheUsersTextBack) {
    auto xclip = startTool("xclip", {"-selection", "clipboard", "-i"}, "user text");
    ASSERT_TRUE(waitUntil([] { return clipboardOut() == "user text"; }));

    const PasteOutcome o = paste(inserter, QStringLiteral("dictated wörds"));
    EXPECT_TRUE(fixture.waitForText("dictated wörds"));
    EXPECT_TRUE(o.success);
    EXPECT_TRUE(o.clipboardSaved);
    EXPECT_TRUE(o.clipboardWritten);
    EXPECT_TRUE(o.pasteSimulated);
    EXPECT_FALSE(o.clipboardRestored);
    EXPECT_FALSE(o.hasPrivilegeIssues);
    EXPECT_FALSE(o.focusedControlChanged);
    EXPECT_EQ(o.clipboardLengthBefore, 9);
    EXPECT_EQ(o.clipboardLengthAfter, 14);
    EXPECT_EQ(o.textLength, 14);
    EXPECT_EQ(o.helperPasteProcessingMs, o.pasteOutcomeMs);
    EXPECT_EQ(o.totalTimeMs, o.pasteOutcomeMs);
    EXPECT_FALSE(o.delayedClipboardRenderingUsed);
    EXPECT_FALSE(o.delayedDataRequested);

    EXPECT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(5s)));
    EXPECT_EQ(clipboardOut(), "user text");
    // The field read the text off the clipboard: the record says when, counted from the paste.
    const std::optional<double> read = inserter.lastPasteOutcome()->dataRequestedMs;
    ASSERT_TRUE(read.has_value());
    EXPECT_GT(*read, 0);
}

struct SavedClipboardCase {
    const char* name;
    std::vector<ClipboardItem> items;
};

void PrintTo(const SavedClipboardCase& c, std::ostream* os) { *os << c.name; }

class RestoresEveryTargetTest : public TextInserterDesktopTest,
                                public ::testing::WithParamInterface<SavedClipboardCase> {};

TEST_P(RestoresEveryTargetTest, TheUsersTargetsComeBack) {
    // Another client owns the clipboard with these targets, as an application would.
    X11ClipboardService user{testXDisplay()};
    ASSERT_TRUE(user.start());
    ASSERT_NE(user.setContents(GetParam().items), 0u);

    paste(inserter, QStringLiteral("abc"));
    EXPECT_TRUE(fixture.waitForText("abc"));
    ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(5s)));
    for (const ClipboardItem& item : GetParam().items) {
        SCOPED_TRACE(item.target.constData());
        EXPECT_EQ(clipboardOut(QString::fromLatin1(item.target)), item.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Clipboards, RestoresEveryTargetTest,
                         ::testing::Values(SavedClipboardCase{"TextAndImage",
                                                              {{"UTF8_STRING", "UTF8_STRING", 8, "caption"},
                                                               {"image/png", "image/png", 8, pngBytes()}}},
                                           SavedClipboardCase{"ImageOnly",
                                                              {{"image/png", "image/png", 8, pngBytes()}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInserterDesktopTest, ATargetOverTheSaveCapIsLeftOutAndTheUsersTextComesBack) {
    X11ClipboardService user{testXDisplay()};
    ASSERT_TRUE(user.start());
    const QByteArray bitmap(TextInserter::maxSavedTargetBytes + 1, 'b');
    ASSERT_NE(user.setContents({{"UTF8_STRING", "UTF8_STRING", 8, "caption"}, {"image/bmp", "image/bmp", 8, bitmap}}),
              0u);

    const PasteOutcome o = paste(inserter, QStringLiteral("abc"));
    EXPECT_TRUE(fixture.waitForText("abc"));
    EXPECT_FALSE(o.clipboardSaved);  // not all of it
    ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(5s)));
    EXPECT_EQ(clipboardOut(), "caption");
    bool bitmapServed = true;
    clipboardOut("image/bmp", &bitmapServed);
    EXPECT_FALSE(bitmapServed);
}

TEST_F(TextInserterDesktopTest, ImageCopiedWithXclipComesBack) {
    const QByteArray png = pngBytes();
    auto xclip = startTool("xclip", {"-selection", "clipboard", "-t", "image/png", "-i"}, png);
    ASSERT_TRUE(waitUntil([&] { return clipboardOut("image/png") == png; }));
    const PasteOutcome o = paste(inserter, QStringLiteral("caption"));
    EXPECT_EQ(o.clipboardLengthBefore, 0);
    EXPECT_TRUE(fixture.waitForText("caption"));
    ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(5s)));
    EXPECT_EQ(clipboardOut("image/png"), png);
}

TEST_F(TextInserterDesktopTest, ACopyMadeDuringTheDelaySurvives) {
    auto before = startTool("xclip", {"-selection", "clipboard", "-i"}, "old");
    ASSERT_TRUE(waitUntil([] { return clipboardOut() == "old"; }));
    paste(inserter, QStringLiteral("pasted"));
    EXPECT_TRUE(fixture.waitForText("pasted"));

    auto during = startTool("xclip", {"-selection", "clipboard", "-i"}, "copied meanwhile");
    ASSERT_TRUE(waitUntil([] { return clipboardOut() == "copied meanwhile"; }));
    ASSERT_TRUE(
        waitUntil([] { return logContains("TextInserter: Clipboard changed since the paste"); }, testDeadline(5s)));
    EXPECT_EQ(clipboardOut(), "copied meanwhile");
    EXPECT_FALSE(inserter.lastPasteOutcome()->clipboardRestored);
}

TEST_F(TextInserterDesktopTest, OverlappingPastesKeepTheFirstSavedClipboard) {
    auto xclip = startTool("xclip", {"-selection", "clipboard", "-i"}, "original");
    ASSERT_TRUE(waitUntil([] { return clipboardOut() == "original"; }));
    const PasteOutcome first = paste(inserter, QStringLiteral("one "));
    EXPECT_TRUE(fixture.waitForText("one "));
    const PasteOutcome second = paste(inserter, QStringLiteral("two"));
    EXPECT_TRUE(fixture.waitForText("one two"));
    EXPECT_EQ(first.clipboardLengthBefore, 8);
    EXPECT_EQ(second.clipboardLengthBefore, 4);  // the first text, still on the clipboard
    ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(5s)));
    EXPECT_EQ(clipboardOut(), "original");
}

TEST_F(TextInserterDesktopTest, AConcealedClipboardIsClearedNotRestored) {
    X11ClipboardService passwordManager{testXDisplay()};
    ASSERT_TRUE(passwordManager.start());
    ASSERT_NE(passwordManager.setContents(X11ClipboardService::textItems("hunter2", /*concealed=*/true)), 0u);
    paste(inserter, QStringLiteral("note"));
    EXPECT_TRUE(fixture.waitForText("note"));
    ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(5s)));
    bool readable = true;
    clipboardOut("UTF8_STRING", &readable);
    EXPECT_FALSE(readable);  // nobody owns the clipboard
}

TEST(TextInserterTerminalDesktopTest, TerminalsGetControlShiftV) {
    FixtureApp terminal("xterm", "terminal");
    ASSERT_TRUE(terminal.start());
    X11KeySource keys{testXDisplay()};
    KeyEventLog seen;
    ASSERT_TRUE(keys.start(seen.handler()));
    std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
    TextInserter inserter{*desktop};
    EXPECT_TRUE(paste(inserter, QStringLiteral("ls")).pasteSimulated);
    auto vDown = [&]() -> std::optional<KeySourceEvent> {
        for (const auto& e : seen.events())
            if (e.type == KeySourceEvent::Type::KeyDown && e.keyCode == 9) return e;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return vDown().has_value(); }, testDeadline(5s)));
    EXPECT_EQ(vDown()->flags, Hotkey::controlFlag | Hotkey::shiftFlag);
}

// Paste-last pressed as Ctrl+Super+V: the paste starts while the user still holds the chord.
// It waits (bounded) for the user's keys to come up, so the field gets Ctrl+V and nothing else;
// keys still held at the bound are let go of for the chord (the field still gets Ctrl+V, once)
// and the modifiers among them pressed again after, so they are down as the user holds them.
// Where the user never holds V alone, V is never down alone: the keyboard repeats a held V, and
// a repeat without its modifiers types "v" into the field (on a busy machine, now and then).
TEST_F(TextInserterDesktopTest, WaitsForTheUsersChordToComeUpAndClearsItWhenItStaysDown) {
    const struct {
        const char* name;
        int modifiersUpAfterMs;
        int vUpAfterMs;
        bool heldOn;  // past the wait
    } table[] = {
        {"a quick chord", 30, 20, false},
        {"V let go last", 0, 300, false},  // before the keyboard repeats it
        {"Ctrl and Super let go last", 600, 0, false},
        {"Ctrl and Super held on", 3000, 0, true},
        {"the whole chord held on", 3000, 3000, true},
    };
    X11KeyInjector user{testXDisplay()};
    const uint8_t ctrl = user.keycodeForKeysym(XK_Control_L), super = user.keycodeForKeysym(XK_Super_L),
                  v = user.keycodeForKeysym(XK_v);
    ASSERT_TRUE(ctrl && super && v);
    X11KeySource keys{testXDisplay()};
    KeyEventLog seen;
    ASSERT_TRUE(keys.start(seen.handler()));
    const uint16_t vCode = KeyCodeTable::keyCodeForX(v);
    const uint64_t modifierFlags = Hotkey::controlFlag | Hotkey::commandFlag;
    QString field;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const QString text = QStringLiteral("[%1]").arg(QString::fromUtf8(row.name));
        const size_t firstEvent = seen.size();
        for (const uint8_t key : {ctrl, super, v}) ASSERT_TRUE(user.sendKey(key, true));
        QTimer::singleShot(row.vUpAfterMs, [&] { user.sendKey(v, false); });
        QTimer::singleShot(row.modifiersUpAfterMs, [&] {
            user.sendKey(super, false);
            user.sendKey(ctrl, false);
        });
        const qsizetype mark = loggedText().size();
        const PasteOutcome outcome = paste(inserter, text);
        EXPECT_TRUE(outcome.success);
        EXPECT_TRUE(outcome.pasteSimulated);
        field += text;
        EXPECT_TRUE(fixture.waitForText(field, testDeadline(5s))) << fixture.text().toStdString();
        EXPECT_TRUE(loggedTextSince(mark).contains(QStringLiteral("TextInserter: Pasted in")));
        EXPECT_EQ(loggedTextSince(mark).contains(QStringLiteral("Keys still held after 1000 ms")), row.heldOn);
        // Held on: the user's modifiers are down again, as the user still holds them (V, a
        // letter, is not pressed again: it would type).
        if (row.heldOn) {
            EXPECT_TRUE(user.modifierKeyHeld()) << "the modifiers were not pressed again";
        }
        ASSERT_TRUE(waitUntil([&] { return !user.modifierKeyHeld({v}); }, testDeadline(10s)));
        // Once, also after the user let go.
        EXPECT_FALSE(fixture.waitForText(field + text, 300ms));
        EXPECT_EQ(fixture.text(), field);
        // Every key is up now; once the listener has heard so, replay what it heard.
        const auto replay = [&] {
            struct State {
                bool vDown = false, modifiers = false, vAlone = false;
            } state;
            const std::vector<KeySourceEvent> events = seen.events();
            for (size_t i = firstEvent; i < events.size(); ++i) {
                const KeySourceEvent& e = events[i];
                if (e.keyCode == vCode && e.type != KeySourceEvent::Type::FlagsChanged)
                    state.vDown = e.type == KeySourceEvent::Type::KeyDown;
                state.modifiers = (e.flags & modifierFlags) != 0;
                state.vAlone = state.vAlone || (state.vDown && !state.modifiers);
            }
            return state;
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto heard = replay();
                return !heard.vDown && !heard.modifiers;
            },
            testDeadline(5s)));
        if (row.vUpAfterMs <= row.modifiersUpAfterMs) {
            EXPECT_FALSE(replay().vAlone) << "V was down without its modifiers";
        }
    }
}

// The paste keys went out, but the field handles them late (a busy machine): the paste waits
// until the field has read the text, so the restore after it gives the user's copy back and the
// field pastes the text, not that copy. A text nobody reads (no field has the focus, a read-only
// one) is no paste: it stays on the clipboard, and every later paste gives it back, not clears it.
TEST(PasterReadDesktopTest, APasteCountsOnceTheFieldHasReadTheText) {
    struct SentChord final : PasteChord {
        bool isAvailable() override { return true; }
        bool sendPaste(bool /*terminal*/) override { return true; }
    };
    auto userCopy = startTool("xclip", {"-selection", "clipboard", "-i"}, "user text");
    ASSERT_TRUE(waitUntil([] { return clipboardOut() == "user text"; }));
    Paster::Parts parts;
    parts.clipboard = std::make_unique<XWaylandClipboard>(testXDisplay());  // the X display's CLIPBOARD
    parts.chord = std::make_unique<SentChord>();
    Paster paster(std::move(parts));

    const struct {
        const char* name;
        QString text;
        bool fieldReads;
        QByteArray clipboardAfter;
    } steps[] = {
        {"the field reads late", "first", true, "user text"},
        {"nobody reads", "second", false, "second"},
        {"the next paste", "third", true, "second"},
        {"a paste after that", "fourth", true, "second"},  // given back once, it is still the user's
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const qsizetype mark = logMark();
        std::optional<Paster::Result> result;
        std::thread worker([&] { result = paster.paste(step.text); });
        if (step.fieldReads) {
            QTest::qWait(300);  // the field, late
            EXPECT_EQ(clipboardOut(), step.text.toUtf8());
        }
        worker.join();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->outcome.success, step.fieldReads);
        EXPECT_EQ(result->scheduleRestore, step.fieldReads);
        if (step.fieldReads) {
            paster.restore(result->generation);  // the restore delay has passed
        } else {
            EXPECT_TRUE(loggedTextSince(mark).contains("No program read the pasted text within 2000 ms"));
            EXPECT_TRUE(result->outcome.userNotice.contains("The text is on the clipboard"));
        }
        EXPECT_EQ(clipboardOut(), step.clipboardAfter);
        EXPECT_FALSE(loggedTextSince(mark).contains("cleared instead of restoring"));
    }
}

}  // namespace
