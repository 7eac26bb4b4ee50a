// The paste target goes away around the paste: the paste ends (no hang), the user's clipboard
// comes back, and the next paste into a new field works.
#include "Assembly/DesktopBackends.h"
#include "Platform/TextInserter.h"

#include "support/FixtureApp.h"
#include "support/TestEnvironment.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(FaultMatrixDesktop, PasteTargetClosingAroundThePaste) {
    const struct {
        const char* name;
        bool closeBeforePaste;  // else: once the dictated text is on the clipboard
    } table[] = {
        {"closed before the paste", true},
        {"closed while the paste is under way", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<DesktopBackend> desktop = makeDesktopBackend();
        TextInserter inserter{*desktop};
        inserter.setClipboardRestoreDelay(std::chrono::milliseconds(500));
        auto target = std::make_unique<FixtureApp>(QStringLiteral("PasteTarget"), QStringLiteral("paste target"));
        ASSERT_TRUE(target->start());
        auto xclip = startTool("xclip", {"-selection", "clipboard", "-i"}, "user text");
        ASSERT_TRUE(waitUntil([] { return clipboardText() == "user text"; }));

        if (row.closeBeforePaste) target.reset();
        std::optional<PasteOutcome> outcome;
        auto task = [&]() -> QCoro::Task<> {
            outcome = co_await inserter.insertText(QStringLiteral("dictated words"));
        };
        task();
        if (!row.closeBeforePaste) {
            ASSERT_TRUE(waitUntil([] { return clipboardText() == "dictated words"; }, testDeadline(10s)));
            target.reset();
        }
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, testDeadline(10s)));
        // A field that read the text before it went had it pasted, and the user's copy comes back;
        // with none, nothing was pasted and the text stays on the clipboard for the user.
        if (row.closeBeforePaste) {
            EXPECT_FALSE(outcome->success);
        }
        const QByteArray left = outcome->success ? "user text" : "dictated words";
        EXPECT_EQ(outcome->userNotice.isEmpty(), outcome->success);
        if (outcome->success) {
            ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(10s)));
        }
        EXPECT_EQ(clipboardText(), left);

        // The next dictation's paste lands in a new field, and what was on the clipboard comes back.
        FixtureApp next(QStringLiteral("PasteTarget"), QStringLiteral("paste target"));
        ASSERT_TRUE(next.start());
        std::optional<PasteOutcome> again;
        auto second = [&]() -> QCoro::Task<> { again = co_await inserter.insertText(QStringLiteral("next words")); };
        second();
        EXPECT_TRUE(next.waitForText(QStringLiteral("next words")));
        ASSERT_TRUE(waitUntil([&] { return again.has_value(); }, testDeadline(10s)));
        EXPECT_TRUE(again->success);
        ASSERT_TRUE(waitUntil([&] { return inserter.lastPasteOutcome()->clipboardRestored; }, testDeadline(10s)));
        EXPECT_EQ(clipboardText(), left);
    }
}

}  // namespace
