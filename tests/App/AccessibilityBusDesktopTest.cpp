#include "Auth/AuthManager.h"
#include "Foundation/UserDefaults.h"

#include "support/ProgramUnderTest.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

// Hotkeys and the paste chord need only X11: a session whose accessibility bus cannot be reached
// still dictates (without the focused field's text) instead of waiting at the permission gate.
TEST(AccessibilityBusDesktopTest, WithoutTheBusTheSignedInProgramStillStartsDictation) {
    ASSERT_TRUE(ProgramUnderTest::isBuilt());
    QFile::remove(programLogPath());
    UserDefaults::shared().setValue(AuthManager::accessTokenKey, "stored-token");
    UserDefaults::shared().sync();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No session bus, so no accessibility switch and no bus address from it.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/vantrose-bus"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    ProgramUnderTest app(env);
    app.start();  // a failed start shows in the wait's report
    const testing::AssertionResult shown = app.waitForHub();
    const QString text = programLog();
    app.stop();
    UserDefaults::shared().remove(AuthManager::accessTokenKey);
    UserDefaults::shared().sync();

    ASSERT_TRUE(shown);
    EXPECT_TRUE(text.contains("LaunchAfterAuth: AX=true Mic=true")) << text.toStdString();
    EXPECT_TRUE(text.contains("LaunchAfterAuth: No accessibility bus")) << text.toStdString();
    EXPECT_TRUE(text.contains("LaunchAfterAuth: All permissions granted"));
    EXPECT_FALSE(text.contains("LaunchAfterAuth: Permissions missing"));
}
