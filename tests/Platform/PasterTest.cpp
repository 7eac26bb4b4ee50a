// The paste's rules over a clipboard and a chord that only record what they are asked.
#include "Platform/Paster.h"

#include "support/LogText.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A clipboard with one owner at a time: our writes (by ticket) or "the user".
struct ClipboardState {
    QString content;
    uint64_t ownerTicket = 0;  // 0: someone else's copy (the user's)
    uint64_t nextTicket = 0;
    PasteClipboard::Saved userCopy;  // what save() reports
    QString keptContent;
    bool kept = false;
    bool writable = true;
    bool tellsReads = false;   // as X11's selection does; data-control cannot tell
    bool fieldReads = true;    // a field in front takes what is pasted
    bool keeperReads = false;  // the desktop's clipboard keeper copies every clipboard
    bool dictated = false;     // the content is a text we wrote
    std::vector<QString> calls;
};

class FakeClipboard final : public PasteClipboard {
public:
    explicit FakeClipboard(ClipboardState& s) : m(s) {}
    bool start() override { return true; }
    bool isConnected() override { return true; }
    const char* name() const override { return "fake"; }
    Saved save(const SaveLimits&) override {
        m.calls.emplace_back("save");
        m.kept = true;
        m.keptContent = m.content;
        // Our own writes carry the concealed mark, as every dictated text does.
        if (m.dictated) return {true, false, true, m.content};
        return m.userCopy;
    }
    uint64_t write(const QString& text, const std::optional<QString>&) override {
        m.calls.emplace_back("write");
        if (!m.writable) return 0;
        m.content = text;
        m.dictated = true;
        return m.ownerTicket = ++m.nextTicket;
    }
    uint64_t rewrite(uint64_t ticket, const QString& text, const std::optional<QString>& html) override {
        m.calls.emplace_back("rewrite");
        return owns(ticket) ? write(text, html) : 0;
    }
    bool giveBack(uint64_t ticket) override {
        m.calls.emplace_back("giveBack");
        if (!owns(ticket) || !m.kept) return false;
        m.content = m.keptContent;
        m.dictated = false;
        m.ownerTicket = ++m.nextTicket;
        m.kept = false;
        return true;
    }
    bool release(uint64_t ticket) override {
        m.calls.emplace_back("release");
        if (!owns(ticket)) return false;
        m.content.clear();
        m.dictated = false;
        m.ownerTicket = 0;
        return true;
    }
    bool owns(uint64_t ticket) override { return ticket != 0 && ticket == m.ownerTicket; }
    void forget() override { m.kept = false; }
    bool wasRead(uint64_t ticket) override { return !m.tellsReads || (m.fieldReads && owns(ticket)); }
    bool wasKept(uint64_t ticket) override { return m.keeperReads && owns(ticket); }

private:
    ClipboardState& m;
};

struct ChordState {
    bool available = true;
    bool works = true;
    QString reason;          // what the chord says when it cannot send
    std::vector<bool> sent;  // terminal or not, per chord
    // Asks the user first, as a desktop's dialog does, with this answer.
    std::optional<PasteChord::ConsentAnswer> asksConsent;
    std::function<void()> whileAsking;  // what happens while the dialog is open
    std::function<void()> onSend;       // what happens as the keys go out
};

class FakeChord final : public PasteChord {
public:
    explicit FakeChord(ChordState& s) : m(s) {}
    bool isAvailable() override { return m.available; }
    bool sendPaste(bool terminal) override {
        if (awaitsConsent() && awaitConsent() != ConsentAnswer::allowed) return false;
        m.sent.push_back(terminal);
        if (m.onSend) m.onSend();
        return m.works;
    }
    QString unavailableReason() override { return m.reason; }
    bool awaitsConsent() override { return m.asksConsent.has_value(); }
    ConsentAnswer awaitConsent() override {
        const ConsentAnswer answer = m.asksConsent.value_or(ConsentAnswer::allowed);
        if (m.whileAsking) m.whileAsking();
        m.asksConsent.reset();
        m.works = answer == ConsentAnswer::allowed;
        return answer;
    }

private:
    ChordState& m;
};

class PasterTest : public ::testing::Test {
protected:
    void userCopies(const QString& text) {
        clipboard.content = text;
        clipboard.dictated = false;
        clipboard.ownerTicket = 0;
    }
    // The fake field answers at once, on a thread of its own: only the machine's load delays it.
    std::unique_ptr<Paster> makePaster(Paster::FrontApp front = {}, Paster::FocusedField field = {},
                                       std::chrono::milliseconds fieldWait = testDeadline(std::chrono::seconds(2)),
                                       std::chrono::milliseconds readWait = std::chrono::milliseconds(100)) {
        Paster::Parts parts{std::make_unique<FakeClipboard>(clipboard),
                            withChord ? std::make_unique<FakeChord>(chord) : nullptr,
                            std::move(front),
                            readWait,
                            std::move(field),
                            fieldWait};
        return std::make_unique<Paster>(std::move(parts));
    }

    // Afresh, with the user's copy on a clipboard that tells reads, beside the desktop's keeper
    // that reads every text; `fieldReads`: the field's own program reads what is pasted.
    void besideAKeeper(bool fieldReads) {
        clipboard = {};
        chord = {};
        userCopies("user text");
        clipboard.userCopy = {true, false, false, QStringLiteral("user text")};
        clipboard.tellsReads = true;
        clipboard.keeperReads = true;
        clipboard.fieldReads = fieldReads;
    }

    ClipboardState clipboard;
    ChordState chord;
    bool withChord = true;
};

TEST_F(PasterTest, RestoreGivesBackOnlyWhatShouldComeBack) {
    struct Case {
        const char* name;
        QString userText;  // empty: an empty clipboard
        bool concealed;
        bool userCopiesMeanwhile;
        QString clipboardAfter;
        bool restored;
        const char* logLine;  // empty: none expected
    };
    const Case cases[] = {
        {"the user's text", "user text", false, false, "user text", true, ""},
        {"nothing to give back", "", false, false, "", true, "TextInserter: No saved clipboard to restore, cleared"},
        {"a password manager's copy", "hunter2", true, false, "", true,
         "TextInserter: Saved clipboard was marked secret; cleared instead of restoring"},
        {"a copy made after the paste", "user text", false, true, "newer", false,
         "TextInserter: Clipboard changed since the paste; keeping the new copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard = {};
        userCopies(c.userText);
        clipboard.userCopy.empty = c.userText.isEmpty();
        clipboard.userCopy.concealed = c.concealed;
        if (!c.userText.isEmpty()) clipboard.userCopy.plainText = c.userText;
        auto paster = makePaster();
        const qsizetype mark = logMark();

        const auto result = paster->paste(QStringLiteral("dictated"));
        ASSERT_TRUE(result.scheduleRestore);
        EXPECT_EQ(clipboard.content, "dictated");
        if (c.userCopiesMeanwhile) userCopies("newer");
        paster->restore(result.generation);

        EXPECT_EQ(clipboard.content, c.clipboardAfter);
        EXPECT_EQ(paster->lastOutcome()->clipboardRestored, c.restored);
        if (*c.logLine) {
            EXPECT_TRUE(loggedTextSince(mark).contains(c.logLine));
        }
        // Restoring again changes nothing: the saved copy is gone.
        userCopies("later copy");
        paster->restore(result.generation);
        EXPECT_EQ(clipboard.content, "later copy");
    }
}

TEST_F(PasterTest, OverlappingPastesKeepTheFirstSavedCopy) {
    userCopies("user text");
    clipboard.userCopy = {true, false, false, QStringLiteral("user text")};
    auto paster = makePaster();
    const auto first = paster->paste(QStringLiteral("first"));
    const auto second = paster->paste(QStringLiteral("second"));

    EXPECT_EQ(std::count(clipboard.calls.begin(), clipboard.calls.end(), "save"), 1);
    EXPECT_EQ(second.outcome.clipboardLengthBefore, 5);
    EXPECT_NE(first.generation, second.generation);
    paster->restore(first.generation);
    EXPECT_EQ(clipboard.content, "second");
    paster->restore(second.generation);
    EXPECT_EQ(clipboard.content, "user text");
}

TEST_F(PasterTest, WithoutKeysTheTextStaysOnTheClipboard) {
    struct Case {
        const char* name;
        bool chordOffered;
        bool chordWorks;
        const char* chordReason;
        const char* noticeSays;  // what the pill shows
    };
    const Case cases[] = {
        {"no way to send keys", false, false, "", "neither a remote desktop portal nor a virtual keyboard"},
        {"keys refused", true, false, "", "could not press the paste keys"},
        {"the portal's own reason", true, false, "Vantrose was not allowed to control the keyboard.",
         "Vantrose was not allowed to control the keyboard."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard = {};
        chord = {};
        userCopies("user text");
        clipboard.userCopy = {true, false, false, QStringLiteral("user text")};
        withChord = c.chordOffered;
        chord.works = c.chordWorks;
        chord.reason = QString::fromUtf8(c.chordReason);
        auto paster = makePaster();
        const qsizetype mark = logMark();

        const auto result = paster->paste(QStringLiteral("dictated"));
        EXPECT_TRUE(result.outcome.clipboardWritten);
        EXPECT_FALSE(result.outcome.pasteSimulated);
        EXPECT_FALSE(result.outcome.success);
        EXPECT_EQ(result.outcome.hasPrivilegeIssues, !c.chordOffered);
        EXPECT_FALSE(result.scheduleRestore);
        EXPECT_TRUE(loggedTextSince(mark).contains("the text stays on the clipboard to paste by hand"));
        // Never a silent lost dictation: the user is told why and where the text is.
        EXPECT_TRUE(result.outcome.userNotice.contains(c.noticeSays)) << result.outcome.userNotice.toStdString();
        if (!*c.chordReason) {
            EXPECT_TRUE(result.outcome.userNotice.contains("Ctrl+V")) << result.outcome.userNotice.toStdString();
        }
        paster->restorePending();
        EXPECT_EQ(clipboard.content, "dictated");
    }
}

// With no field in front (every window minimised) or a read-only one, the keys go out and no
// program reads the text: that is no paste, and the text the notice points to stays, also
// through the next dictation's paste and its restore.
TEST_F(PasterTest, APasteNobodyReadsStaysOnTheClipboardThroughTheNextPaste) {
    struct Case {
        const char* name;
        bool tellsReads;
        bool fieldReads;
        bool pasted;
    };
    const Case cases[] = {
        {"a field reads it", true, true, true},
        {"nothing reads it", true, false, false},
        {"a clipboard that cannot tell", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard = {};
        chord = {};
        userCopies("user text");
        clipboard.userCopy = {true, false, false, QStringLiteral("user text")};
        clipboard.tellsReads = c.tellsReads;
        clipboard.fieldReads = c.fieldReads;
        auto paster = makePaster();
        const qsizetype mark = logMark();

        const auto first = paster->paste(QStringLiteral("first"));
        EXPECT_EQ(first.outcome.success, c.pasted);
        EXPECT_TRUE(first.outcome.pasteSimulated);
        EXPECT_EQ(first.scheduleRestore, c.pasted);
        EXPECT_EQ(first.outcome.userNotice.contains("The text is on the clipboard"), !c.pasted)
            << first.outcome.userNotice.toStdString();
        EXPECT_EQ(loggedTextSince(mark).contains("Pasted in"), c.pasted);
        if (c.pasted) paster->restore(first.generation);
        const QString before = c.pasted ? QStringLiteral("user text") : QStringLiteral("first");
        EXPECT_EQ(clipboard.content, before);

        // The next dictation, into a field that takes it, gives back what was there.
        clipboard.fieldReads = true;
        const auto second = paster->paste(QStringLiteral("second"));
        ASSERT_TRUE(second.scheduleRestore);
        paster->restore(second.generation);
        EXPECT_EQ(clipboard.content, before);
        EXPECT_FALSE(loggedTextSince(mark).contains("cleared instead of restoring"));
    }
}

// GNOME's and Weston's window manager reads every new clipboard at once, and on Wayland it reads for
// the native program that pastes too: its read alone is no paste. Nor is a read by a read-only
// field's own program (GTK's text view reads what it cannot insert). The focused field tells then,
// by text inserted or the caret moved since before the keys; a read-only field, or a message box
// with no field, does not change, and the text stays on the clipboard. A read by an editable
// field's program, or a keeper's read where nothing can be read of the field, counts as before.
TEST_F(PasterTest, AReadByTheDesktopsClipboardKeeperCountsOnlyWhenTheFieldChanges) {
    using Kind = Paster::FocusedText::Kind;
    struct Case {
        const char* name;
        bool fieldReads;  // the field's own program reads the text
        Kind focused;     // what the accessibility bus says of the focus
        bool editable;
        bool fieldTakes;  // the focused element's text changes after the keys
        bool pasted;
        const char* logSays;  // when not pasted
    };
    const Case cases[] = {
        {"a native field takes it through the keeper", false, Kind::element, true, true, true, ""},
        {"a read-only field", false, Kind::element, false, false, false, "Only the desktop's clipboard keeper"},
        {"a message box with no field", false, Kind::none, false, false, false, "Only the desktop's clipboard keeper"},
        {"nothing readable of the focus", false, Kind::unknown, false, false, true, ""},
        {"an editable field's program reads it", true, Kind::element, true, false, true, ""},
        {"a read-only field's program reads it", true, Kind::element, false, false, false,
         "cannot take it (read-only)"},
        {"a terminal's program reads it and echoes it", true, Kind::element, false, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        besideAKeeper(c.fieldReads);
        auto field = [&](qint64) {
            Paster::FocusedText focused;
            focused.kind = c.focused;
            focused.role = QStringLiteral("text");
            focused.editable = c.editable;
            focused.text = QStringLiteral("Dear Sam,");
            focused.selectionLocation = 9;
            if (c.fieldTakes && !chord.sent.empty()) {
                focused.text += clipboard.content;
                focused.selectionLocation += int(clipboard.content.size());
            }
            return focused;
        };
        auto paster = makePaster({}, field);
        const qsizetype mark = logMark();
        const auto result = paster->paste(QStringLiteral(" see you"));
        EXPECT_EQ(result.outcome.success, c.pasted);
        EXPECT_EQ(result.scheduleRestore, c.pasted);
        if (!c.pasted) {
            EXPECT_TRUE(result.outcome.userNotice.contains("The text is on the clipboard"))
                << result.outcome.userNotice.toStdString();
            EXPECT_TRUE(loggedTextSince(mark).contains(c.logSays)) << loggedTextSince(mark).toStdString();
            EXPECT_EQ(clipboard.content, " see you");
        }
    }
}

// A look at the field after the keys that cannot be read (a busy application) tells nothing
// either way: a later look still decides, and a read-only field that never shows the text took
// none. An editable one that cannot be read again counts as where nothing can be read.
TEST_F(PasterTest, ALookAtTheFieldThatCannotBeReadTellsNothing) {
    using Kind = Paster::FocusedText::Kind;
    enum class Look { unreadable, asBefore, changed };
    struct Case {
        const char* name;
        bool editable;
        std::vector<Look> looks;  // after the keys, the last one repeated
        bool pasted;
    };
    const Case cases[] = {
        {"read-only, unreadable once, then as before", false, {Look::unreadable, Look::asBefore}, false},
        {"read-only, never readable again", false, {Look::unreadable}, false},
        {"read-only, changes once readable (a terminal's echo)", false, {Look::unreadable, Look::changed}, true},
        {"editable, never readable again", true, {Look::unreadable}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        besideAKeeper(false);
        std::atomic<size_t> looks = 0;
        auto field = [&](qint64) {
            Paster::FocusedText focused;
            focused.kind = Kind::element;
            focused.role = QStringLiteral("text");
            focused.editable = c.editable;
            focused.text = QStringLiteral("Dear Sam,");
            if (chord.sent.empty()) return focused;
            switch (c.looks[std::min(looks++, c.looks.size() - 1)]) {
            case Look::unreadable: focused.kind = Kind::unknown; break;
            case Look::asBefore: break;
            case Look::changed: focused.text += " see you"; break;
            }
            return focused;
        };
        // Long enough for a few looks, one every 100 ms.
        auto paster =
            makePaster({}, field, testDeadline(std::chrono::seconds(2)), testDeadline(std::chrono::milliseconds(500)));
        const auto result = paster->paste(QStringLiteral(" see you"));
        EXPECT_EQ(result.outcome.success, c.pasted);
    }
}

// The keys wait no longer than a moment for the field's state before them (a busy machine). Its
// answer after them still tells what the keys went to: no field, or a read-only one, takes no
// paste. The text it reads may hold the paste already, so an editable field counts as taking it,
// as does a field that never answers within the read wait.
TEST_F(PasterTest, AFieldSlowToAnswerHoldsNoKeysAndStillTellsWhereTheyWent) {
    using Kind = Paster::FocusedText::Kind;
    struct Case {
        const char* name;
        bool fieldReads;  // the field's own program reads the text
        Kind focused;     // what the field's answer says, after the keys
        bool editable;
        bool answers;  // within the read wait
        bool pasted;
    };
    const Case cases[] = {
        {"a message box with no field", false, Kind::none, false, true, false},
        {"a read-only field whose program reads it", true, Kind::element, false, true, false},
        {"a read-only field, only the keeper reads it", false, Kind::element, false, true, false},
        {"a native field takes it through the keeper", false, Kind::element, true, true, true},
        {"nothing readable of the focus", false, Kind::unknown, false, true, true},
        {"a field that never answers", false, Kind::none, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        besideAKeeper(c.fieldReads);
        std::promise<void> keys;
        const std::shared_future<void> keysSent = keys.get_future().share();
        chord.onSend = [&] { keys.set_value(); };
        std::atomic<bool> answeredAfterTheKeys = false;
        const qsizetype mark = logMark();
        auto field = [&](qint64) {
            answeredAfterTheKeys =
                keysSent.wait_for(testDeadline(std::chrono::seconds(10))) == std::future_status::ready;
            // One that never answers in time does so once the paste has decided.
            const auto until = std::chrono::steady_clock::now() + testDeadline(std::chrono::seconds(10));
            while (!c.answers && std::chrono::steady_clock::now() < until) {
                const QString log = loggedTextSince(mark);
                if (log.contains("Pasted in") || log.contains("No program read")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            Paster::FocusedText focused;
            focused.kind = c.focused;
            focused.role = QStringLiteral("text");
            focused.editable = c.editable;
            // Read after the keys: what the field shows had it taken the paste.
            focused.text = c.editable ? QStringLiteral("Dear Sam, see you") : QStringLiteral("Dear Sam,");
            return focused;
        };
        // The read wait is one of the tests' deadlines where the field answers (at once after the
        // keys), so its answer comes within it.
        auto paster =
            makePaster({}, field, std::chrono::milliseconds(50),
                       c.answers ? testDeadline(std::chrono::milliseconds(500)) : std::chrono::milliseconds(100));
        const auto result = paster->paste(QStringLiteral(" see you"));
        EXPECT_TRUE(answeredAfterTheKeys);
        EXPECT_EQ(result.outcome.success, c.pasted) << loggedTextSince(mark).toStdString();
        EXPECT_EQ(result.scheduleRestore, c.pasted);
        if (!c.pasted) {
            EXPECT_EQ(clipboard.content, " see you");
        }
    }
}

TEST_F(PasterTest, AClipboardThatCannotBeTakenSendsNoKeys) {
    userCopies("user text");
    clipboard.writable = false;
    auto paster = makePaster();
    const auto result = paster->paste(QStringLiteral("dictated"));
    EXPECT_FALSE(result.outcome.clipboardWritten);
    EXPECT_FALSE(result.outcome.pasteSimulated);
    EXPECT_TRUE(chord.sent.empty());
    EXPECT_FALSE(result.scheduleRestore);
    EXPECT_EQ(clipboard.content, "user text");
    EXPECT_TRUE(result.outcome.userNotice.contains("in the history")) << result.outcome.userNotice.toStdString();
}

TEST_F(PasterTest, TheApplicationInFrontDecidesTheChordAndTellsOfAFocusChange) {
    struct Case {
        QString before, after;
        bool terminal;
        bool focusChanged;
    };
    const Case cases[] = {
        {"org.gnome.Terminal", "org.gnome.Terminal", true, false},
        {"org.gnome.TextEditor", "org.gnome.TextEditor", false, false},
        {"org.gnome.TextEditor", "firefox", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.toStdString() + " -> " + c.after.toStdString());
        chord = {};
        int asked = 0;
        auto paster = makePaster([&]() -> std::optional<ActiveWindowInfo> {
            return ActiveWindowInfo{0, 0, asked++ == 0 ? c.before : c.after, {}, {}};
        });
        const auto result = paster->paste(QStringLiteral("dictated"));
        ASSERT_EQ(chord.sent.size(), 1u);
        EXPECT_EQ(chord.sent[0], c.terminal);
        EXPECT_EQ(result.outcome.focusedControlChanged, c.focusChanged);
    }
}

// A chord that waits for the user's answer to a dialog: the listener hears of the wait before the
// clipboard is touched (the pill shows it at once), then of the answer. Allowed, the keys go only
// into the application the paste began in: one that is not in front again by then gets nothing,
// and the text stays on the clipboard with a notice that says why.
TEST_F(PasterTest, AChordWaitingForConsentTellsTheListenerAndPastesOnlyIntoTheSameApplication) {
    using Answer = PasteChord::ConsentAnswer;
    struct Case {
        const char* name;
        Answer answer;
        const char* frontAfter;  // the application in front once the dialog closed
        bool pasted;
        const char* noticeSays;  // empty: none
    };
    const Case cases[] = {
        {"allowed", Answer::allowed, "org.gnome.TextEditor", true, ""},
        {"allowed, the dialog's program still in front a moment", Answer::allowed, "portal-then-editor", true, ""},
        {"declined", Answer::declined, "org.gnome.TextEditor", false, "Paste permission was declined"},
        {"left unanswered", Answer::unanswered, "org.gnome.TextEditor", false, "No answer came"},
        {"allowed, another window in front", Answer::allowed, "firefox", false, "Another window came to the front"},
        // The dialog asked at start-up was in front as the paste began: it is nobody's field.
        {"allowed, the dialog in front as the paste began", Answer::allowed, "dialog-then-editor", true, ""},
    };
    for (const bool opensLater : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(opensLater ? "opened at the first paste, " : "ready parts, ") + c.name);
            clipboard = {};
            chord = {};
            chord.asksConsent = c.answer;
            chord.reason = QStringLiteral("Paste permission was declined");
            std::vector<std::string> events;
            bool dialogClosed = false;
            int looksAfterClosing = 0;
            chord.whileAsking = [&] {
                events.push_back("asking: " + std::to_string(clipboard.calls.size()) + " clipboard calls");
                dialogClosed = true;
            };
            Paster::FrontApp front = [&]() -> std::optional<ActiveWindowInfo> {
                QString app = QStringLiteral("org.gnome.TextEditor");
                if (QByteArray(c.frontAfter) == "dialog-then-editor")
                    app = dialogClosed ? app : QStringLiteral("xdg-desktop-portal-gnome");
                else if (dialogClosed && QByteArray(c.frontAfter) == "portal-then-editor")
                    app = looksAfterClosing++ < 3 ? QStringLiteral("xdg-desktop-portal-gnome") : app;
                else if (dialogClosed)
                    app = QString::fromLatin1(c.frontAfter);
                return ActiveWindowInfo{0, 0, app, {}, {}};
            };
            std::unique_ptr<Paster> paster = opensLater ? std::make_unique<Paster>([&] {
                return Paster::Parts{std::make_unique<FakeClipboard>(clipboard), std::make_unique<FakeChord>(chord),
                                     front, std::chrono::milliseconds(100)};
            })
                                                        : makePaster(front);
            std::vector<PasteConsent> told;
            paster->setConsentWait([&](PasteConsent consent) {
                told.push_back(consent);
                if (consent == PasteConsent::asking)
                    events.push_back("told asking: " + std::to_string(clipboard.calls.size()) + " clipboard calls");
            });
            const Paster::Result result = paster->paste(QStringLiteral("hello"));
            const PasteConsent answer = c.pasted ? PasteConsent::allowed : PasteConsent::declined;
            EXPECT_EQ(told, (std::vector<PasteConsent>{PasteConsent::asking, answer}));
            // Told before the clipboard was saved; the dialog was waited for after the text was written.
            EXPECT_EQ(events,
                      (std::vector<std::string>{"told asking: 0 clipboard calls", "asking: 2 clipboard calls"}));
            EXPECT_EQ(result.outcome.success, c.pasted);
            EXPECT_EQ(chord.sent.size(), c.pasted ? 1u : 0u);
            if (*c.noticeSays) {
                EXPECT_TRUE(result.outcome.userNotice.contains(c.noticeSays))
                    << result.outcome.userNotice.toStdString();
                EXPECT_EQ(clipboard.content, "hello");  // for the user to paste by hand
                EXPECT_FALSE(result.scheduleRestore);
            } else {
                EXPECT_TRUE(result.outcome.userNotice.isEmpty()) << result.outcome.userNotice.toStdString();
            }
        }
    }
}

}  // namespace
