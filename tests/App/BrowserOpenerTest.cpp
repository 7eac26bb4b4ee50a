#include "App/BrowserOpener.h"

#include "Foundation/PrivateFiles.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// Puts a stand-in xdg-open first in PATH; it writes what it saw into the folder.
class BrowserOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        savedPath = qgetenv("PATH");
        qputenv("PATH", (folder.path() + ":").toUtf8() + savedPath);
    }
    void TearDown() override {
        qputenv("PATH", savedPath);
        if (stubPid > 0) ::kill(stubPid, SIGKILL);
    }

    void installXdgOpen(const QString& body) {
        QFile script(folder.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each file is written under another name and renamed, so a test that sees it sees it whole.
        const auto put = [&](const QString& what, const QString& name) {
            return what + " > '" + folder.filePath(name) + ".part' && mv '" + folder.filePath(name) + ".part' '" +
                   folder.filePath(name) + "'\n";
        };
        script.write(
            ("#!/bin/sh\n" + put("echo $$", "pid") + put("echo \"$1\"", "url") + put("umask", "umask") + body + "\n")
                .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString written(const QString& name) const {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    // Whether the stand-in still runs (the process of the pid it wrote, not yet reaped).
    bool stubRuns() {
        stubPid = written("pid").toInt();
        return stubPid > 0 && ::kill(stubPid, 0) == 0 && !QFile::exists(folder.filePath("done"));
    }

    QTemporaryDir folder;
    QByteArray savedPath;
    pid_t stubPid = 0;
    const QUrl url{"http://127.0.0.1:9/oauth/authorize?state=S&redirect_uri=x"};
};

// What xdg-open's exit status means to the sign-in: 3 and 4 are its "no tool found" and
// "action failed"; 0 (or a browser still open) is a page handed over.
TEST_F(BrowserOpenerTest, OnlyAnXdgOpenThatEndsWithAnErrorReportsAFailure) {
    struct Case {
        const char* body;
        bool fails;
    };
    for (const Case& c :
         {Case{"exit 3", true}, Case{"exit 4", true}, Case{"kill -9 $$", true}, Case{"exit 0", false}}) {
        SCOPED_TRACE(c.body);
        QFile::remove(folder.filePath("url"));
        installXdgOpen(QString::fromLatin1(c.body));
        bool failed = false;
        ASSERT_TRUE(openInBrowser(url, [&] { failed = true; }));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder.filePath("url")); }));
        EXPECT_EQ(written("url"), url.toString(QUrl::FullyEncoded));
        // Whether it failed or not, the shell that watched it ends and goes away.
        EXPECT_TRUE(waitUntil([] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }));
        EXPECT_EQ(failed, c.fails);
    }
}

// The browser it may start must not inherit the program's owner-only mask, and quitting the
// program (the watching shell ended) must not take xdg-open or the browser with it.
TEST_F(BrowserOpenerTest, TheBrowserGetsTheUsersMaskAndOutlivesTheProgram) {
    installXdgOpen("trap '' HUP PIPE\nsleep 30\necho late\ntouch '" + folder.filePath("done") + "'");
    auto owner = std::make_unique<QObject>();
    bool failed = false;
    ASSERT_TRUE(openInBrowser(
        url, [&] { failed = true; }, owner.get()));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder.filePath("umask")) && stubRuns(); }));
    EXPECT_EQ(written("umask").toInt(nullptr, 8), static_cast<int>(PrivateFiles::userMask()));

    // What the program's quit does: the owner (the application) goes away with the watch.
    owner.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(stubRuns()) << "xdg-open ended with the program";
    EXPECT_FALSE(failed);
}

}  // namespace
