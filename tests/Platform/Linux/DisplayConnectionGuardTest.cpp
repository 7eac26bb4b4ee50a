// The one place where a display that went away is told to the program, whichever kind of
// connection noticed it.
#include "Platform/Linux/DisplayConnectionGuard.h"

#include "support/LogText.h"

#include <gtest/gtest.h>

namespace {

using Server = DisplayConnectionGuard::Server;

TEST(DisplayConnectionGuardTest, ALostDisplayIsReportedOncePerHookWhicheverConnectionNoticesIt) {
    int calls = 0;
    DisplayConnectionGuard::setConnectionLostHook([&calls] { ++calls; });
    qsizetype mark = logMark();
    DisplayConnectionGuard::reportConnectionLost(Server::Wayland, "first");
    DisplayConnectionGuard::reportConnectionLost(Server::Wayland, "second");
    // At the end of a Wayland session XWayland goes as well: the program still hears it once.
    DisplayConnectionGuard::reportConnectionLost(Server::X11, "xwayland");
    EXPECT_EQ(calls, 1);
    QString log = loggedTextSince(mark);
    EXPECT_TRUE(log.contains("Wayland: Connection to the compositor lost (first)")) << log.toStdString();
    EXPECT_FALSE(log.contains("(second)"));
    EXPECT_FALSE(log.contains("(xwayland)"));

    // A new hook (the orderly shut-down sets its own) hears the next loss again.
    DisplayConnectionGuard::setConnectionLostHook([&calls] { calls += 10; });
    mark = logMark();
    DisplayConnectionGuard::reportConnectionLost(Server::X11, "third");
    DisplayConnectionGuard::reportConnectionLost(Server::Wayland, "fourth");
    EXPECT_EQ(calls, 11);
    log = loggedTextSince(mark);
    EXPECT_TRUE(log.contains("X11: Connection to the X server lost (third)")) << log.toStdString();
    EXPECT_FALSE(log.contains("(fourth)"));
    DisplayConnectionGuard::setConnectionLostHook({});
}

}  // namespace
