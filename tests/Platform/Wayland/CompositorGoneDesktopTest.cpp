// A compositor that goes away (the session ends): the components notice, the program hears of
// it once, and nothing waits on the dead connection.
#include "Platform/Linux/DisplayConnectionGuard.h"
#include "Platform/Wayland/ForeignToplevelTracker.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandPasteParts.h"

#include "support/LogText.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"
#include "support/WaylandCompositors.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;

// Counts the reports for the length of a test, and leaves no hook behind.
class LostCounter {
public:
    LostCounter() {
        DisplayConnectionGuard::setConnectionLostHook([this] { ++m_count; });
    }
    ~LostCounter() { DisplayConnectionGuard::setConnectionLostHook({}); }
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

TEST(CompositorGoneDesktopTest, ConnectionsToAWestonThatDiesReportItOnce) {
    WestonCompositor weston;
    ASSERT_TRUE(weston.start()) << weston.log().toStdString();
    LostCounter lost;
    std::atomic<int> firstLost{0};
    std::atomic<int> secondLost{0};
    WaylandConnection first(QStringLiteral("test-first"));
    WaylandConnection second(QStringLiteral("test-second"));
    ASSERT_TRUE(first.connect(weston.socket(), [&firstLost] { ++firstLost; }));
    ASSERT_TRUE(second.connect(weston.socket(), [&secondLost] { ++secondLost; }));
    EXPECT_GT(first.offeredVersion("wl_compositor"), 0u);
    EXPECT_EQ(first.offeredVersion("zwp_virtual_keyboard_manager_v1"), 0u);  // Weston offers none
    const qsizetype mark = logMark();

    weston.kill();
    // A connection says it is lost before it reports the loss and runs its callback, the last
    // thing it does for it: only once both callbacks ran is each report made or passed over.
    ASSERT_TRUE(waitUntil([&] { return firstLost.load() > 0 && secondLost.load() > 0; }, testDeadline(10s)));
    EXPECT_TRUE(first.compositorLost());
    EXPECT_TRUE(second.compositorLost());
    EXPECT_FALSE(first.isConnected());
    EXPECT_EQ(firstLost.load(), 1);
    EXPECT_EQ(secondLost.load(), 1);
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(loggedTextSince(mark).count("Wayland: Connection to the compositor lost"), 1);

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(first.call([&first] { return first.roundtrip(); }));
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(CompositorGoneDesktopTest, TheTrackerAndThePasterOnASwayThatEnds) {
    SwayCompositor sway;
    if (!sway.start()) {
        if (!sway.skipReason().isEmpty()) GTEST_SKIP() << sway.skipReason().toStdString();
        FAIL() << "Sway did not start:\n" << sway.log().toStdString();
    }
    LostCounter lost;
    ForeignToplevelTracker tracker;
    ASSERT_TRUE(tracker.start([](const std::optional<WaylandFrontApp>&) {}, sway.socket()));
    const auto paster = makeWaylandPaster(sway.socket(), testXDisplay());
    // Nothing reads it here: the keys going out is what shows the paster works.
    ASSERT_TRUE(paster->paste(QStringLiteral("before")).outcome.pasteSimulated);

    sway.stop();
    // The report can come from a paster's connection, whose thread may still be on it once the
    // tracker's has stopped.
    ASSERT_TRUE(waitUntil([&] { return !tracker.isRunning() && lost.count() > 0; }, testDeadline(10s)));
    EXPECT_EQ(lost.count(), 1);  // three connections, one report

    QElapsedTimer clock;
    clock.start();
    const PasteOutcome after = paster->paste(QStringLiteral("after")).outcome;
    EXPECT_FALSE(after.clipboardWritten);
    EXPECT_FALSE(after.pasteSimulated);
    EXPECT_LT(clock.elapsed(), 2000);
    tracker.stop();
}

}  // namespace
