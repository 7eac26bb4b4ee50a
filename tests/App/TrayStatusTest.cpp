#include "App/DictationShellPipeline.h"
#include "App/ShellRules.h"

#include "support/Pipeline/PipelineHarness.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tray icon follows the real pipeline through the shell's view of it, as the pill does: its
// check comes only for a paste known to have landed, never while a paste nobody takes is judged or
// while the desktop's dialog asks the user, and never on the way to "Not pasted". Every change the
// shell is told of is drawn, as the observer tick would; the icons are listed as they changed.
TEST(TrayStatus, TheTrayShowsAPasteAsDoneOnlyOnceItLanded) {
    enum class Dialog { none, allowed, declined };
    const std::string start = "waveform.circle.fill", recording = "mic.fill", thinking = "ellipsis.circle",
                      done = "checkmark.circle.fill", notice = "exclamationmark.triangle.fill", ready = "waveform";
    const struct {
        const char* name;
        bool success;
        const char* notice;
        Dialog dialog;
        std::vector<std::string> shown;
    } cases[] = {
        {"landed", true, "", Dialog::none, {start, recording, thinking, done, ready}},
        {"left on the clipboard",
         false,
         "No program took the text.",
         Dialog::none,
         {start, recording, thinking, notice, ready}},
        {"lost without a word", false, "", Dialog::none, {start, recording, thinking, ready}},
        {"allowed in the desktop's dialog", true, "", Dialog::allowed, {start, recording, thinking, done, ready}},
        {"declined in the desktop's dialog", true, "", Dialog::declined, {start, recording, thinking, notice, ready}},
    };
    for (const PastingRoad& road : pastingRoads()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ", " + c.name);
            PipelineHarness h;
            h.setUp();
            PasteOutcome paste = c.success ? FakeTextInserter::successfulOutcome(QStringLiteral("Hello world."))
                                           : FakeTextInserter::failedOutcome(QStringLiteral("Hello world."));
            paste.userNotice = QString::fromUtf8(c.notice);
            h.inserter->scriptedOutcomes.push_back(paste);
            h.inserter->delay = std::chrono::milliseconds(50);
            FakeGate dialog;
            if (c.dialog != Dialog::none) {
                const bool allowed = c.dialog == Dialog::allowed;
                h.inserter->consent = [&dialog, allowed]() -> QCoro::Task<bool> {
                    co_await dialog.wait();
                    co_return allowed;
                };
            }
            DictationShellPipeline shell(std::move(h.pipeline), silentAudioServer());
            DictationPipeline& pipeline = shell.pipeline();

            QObject observer;
            std::vector<std::string> shown;
            ASSERT_TRUE(shell.observeChanges(&observer, [&] {
                const ShellRules::StatusIcon icon = ShellRules::iconForStatus(shell.status(), shell.paste());
                EXPECT_TRUE(icon.symbol.toStdString() != done || shell.paste() == PasteProgress::landed)
                    << "the check for a paste not known to have landed, status "
                    << rawValue(shell.status()).toStdString();
                if (shown.empty() || shown.back() != icon.symbol.toStdString())
                    shown.push_back(icon.symbol.toStdString());
            }));

            road.paste(h, pipeline);
            if (c.dialog != Dialog::none) {
                ASSERT_TRUE(waitUntil([&] { return dialog.waiting() == 1; }));
                ASSERT_TRUE(waitUntil([&] { return pipeline.status() == DictationStatus::processing; }));
                dialog.open();
            }
            ASSERT_TRUE(waitUntil([&] {
                return pipeline.status() == DictationStatus::idle || pipeline.status() == DictationStatus::error;
            }));
            if (pipeline.status() == DictationStatus::error) h.clock.advance(std::chrono::seconds(15));
            ASSERT_TRUE(waitUntil([&] { return pipeline.status() == DictationStatus::idle; }));
            EXPECT_EQ(shown, c.shown);
        }
    }
}

}  // namespace
