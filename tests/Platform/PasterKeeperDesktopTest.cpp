// A paste on a desktop whose window manager keeps a copy of every clipboard, as GNOME's mutter
// and Weston's window manager do: here the stand-in keeper, owner of WM_S0 on an X server of the
// test's own, which converts TARGETS and UTF8_STRING at every new owner of CLIPBOARD.
#include "Platform/Paster.h"
#include "Platform/Wayland/XWaylandClipboard.h"

#include "support/ClipboardKeeper.h"
#include "support/FixtureApp.h"
#include "support/LogText.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Kind = Paster::FocusedText::Kind;

// The keeper's copy proves nothing: the text counts as pasted when a program of the field reads it
// (an X11 field asks the selection's owner itself), or when the focused field changed (a native
// Wayland field pastes through the window manager's client); a read-only field or none leaves the
// text on the clipboard.
TEST(PasterKeeperDesktopTest, TheWindowManagersCopyIsNoPaste) {
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    const QByteArray display = server.display().toLocal8Bit();
    ClipboardKeeper keeper(display);
    ASSERT_TRUE(keeper.start());

    struct Case {
        const char* name;
        bool programReads;  // the field's own program asks for the text
        Kind focused;
        bool fieldChanges;
        bool pasted;
    };
    const Case cases[] = {
        {"a read-only field", false, Kind::element, false, false},
        {"no field", false, Kind::none, false, false},
        {"a native field, through the window manager", false, Kind::element, true, true},
        {"an X11 field", true, Kind::element, false, true},
    };
    struct FieldChord final : PasteChord {
        const QByteArray& display;
        bool reads = false;
        bool sent = false;
        explicit FieldChord(const QByteArray& d) : display(d) {}
        bool isAvailable() override { return true; }
        bool sendPaste(bool /*terminal*/) override {
            sent = true;
            if (reads) runTool("xclip", {"-display", QString::fromLocal8Bit(display), "-selection", "clipboard", "-o"});
            return true;
        }
    };
    int pastes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chord = std::make_unique<FieldChord>(display);
        FieldChord& sent = *chord;
        sent.reads = c.programReads;
        Paster::Parts parts;
        parts.clipboard = std::make_unique<XWaylandClipboard>(display);
        parts.chord = std::move(chord);
        parts.readWait = c.pasted ? testDeadline(2s) : 1s;  // a wait that runs out only when nothing reads
        parts.fieldWait = testDeadline(2s);                 // the field below answers at once: only the load delays it
        parts.focusedField = [&](qint64) {
            Paster::FocusedText focused;
            focused.kind = c.focused;
            focused.role = QStringLiteral("text");
            focused.editable = c.programReads || c.fieldChanges;
            focused.text = c.fieldChanges && sent.sent ? QStringLiteral("pasted") : QString();
            return focused;
        };
        Paster paster(std::move(parts));
        const qsizetype mark = logMark();
        const QString text = QStringLiteral("dictated %1").arg(++pastes);

        const Paster::Result result = paster.paste(text);
        // The keeper copied it whatever happened.
        EXPECT_TRUE(waitUntil([&] { return keeper.copies() == pastes && keeper.lastCopy() == text; }))
            << keeper.copies() << " " << keeper.lastCopy().toStdString();
        EXPECT_EQ(result.outcome.success, c.pasted);
        const QString log = loggedTextSince(mark);
        EXPECT_EQ(log.contains("Only the desktop's clipboard keeper read the pasted text"), !c.pasted)
            << log.toStdString();
        if (!c.pasted) {
            EXPECT_TRUE(result.outcome.userNotice.contains("The text is on the clipboard"));
            EXPECT_EQ(runTool("xclip", {"-display", server.display(), "-selection", "clipboard", "-o"}), text.toUtf8());
        }
        paster.restorePending();
    }
}

}  // namespace
