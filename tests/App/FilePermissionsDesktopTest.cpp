// What the program keeps is its user's alone: started on a home where an earlier version left the
// folders 0755 and the files 0644, the built program closes them, creates everything new closed,
// and still dictates into its history.
#include "Foundation/AppPaths.h"
#include "Platform/X11/X11KeyInjector.h"

#include "support/DesktopDictation.h"
#include "support/FileModes.h"
#include "support/LoopbackVendorServer.h"
#include "support/MicFeeder.h"
#include "support/ProgramUnderTest.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

bool setMode(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Writes `content` to `path`, left open to everyone as an earlier version did.
void leaveOpen(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_TRUE(setMode(path, 0644)) << path.toStdString();
}

// Every folder and file under `folder` (itself included) that other accounts may open, with its
// mode, a line each.
std::string openToOthers(const QString& folder) {
    QStringList open;
    if (modeOf(folder) & 077) open << QStringLiteral("%1 %2").arg(folder).arg(modeOf(folder), 4, 8, QLatin1Char('0'));
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (modeOf(path) & 077) open << QStringLiteral("%1 %2").arg(path).arg(modeOf(path), 4, 8, QLatin1Char('0'));
    }
    return open.join(QLatin1Char('\n')).toStdString();
}

TEST(FilePermissionsDesktopTest, WhatAnEarlierVersionLeftOpenIsClosedAndADictationStillLands) {
    if (!MicFeeder::available()) GTEST_SKIP() << "needs the virtual microphone (scripts/with-desktop.sh)";
    ASSERT_TRUE(ProgramUnderTest::isBuilt());
    ASSERT_TRUE(SpeechFixture::toolsAvailable());
    LoopbackVendorServer server;
    ASSERT_TRUE(server.start());
    server.setLLMProviders(QJsonObject{{"loopback", false}});
    const QStringList folders = AppPaths::ownFolders();
    for (const QString& folder : folders) QDir(folder).removeRecursively();
    seedSignedInAccount(server);  // the user defaults and the settings file

    // The home as an earlier version left it.
    const QString data = AppPaths::dataDir();
    ASSERT_TRUE(QDir().mkpath(data + "/Recordings"));
    ASSERT_TRUE(QDir().mkpath(folders.at(3)));  // the cache folder
    ASSERT_NO_FATAL_FAILURE(leaveOpen(data + "/settings.json", {}));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(data + "/mic_timings.json", "{}"));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(data + "/vantrose.sqlite", {}));  // an empty database
    ASSERT_NO_FATAL_FAILURE(leaveOpen(data + "/vantrose.sqlite-wal", {}));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(data + "/Recordings/Recording 2025-01-01 10.00.00.wav", "RIFF"));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(programLogPath(), "[an earlier run]\n"));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(AppPaths::logDir() + "/metrics.jsonl", "{}\n"));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(AppPaths::userDefaultsFile(), {}));
    ASSERT_NO_FATAL_FAILURE(leaveOpen(folders.at(3) + "/lm-words-old.dict", "word W ER D\n"));
    for (const QString& folder : folders) ASSERT_TRUE(setMode(folder, 0755));
    ASSERT_TRUE(setMode(data + "/Recordings", 0755));
    ASSERT_FALSE(openToOthers(data).empty());

    ProgramUnderTest app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitUntilReady());

    X11KeyInjector keys{testXDisplay()};
    const QString failure = holdKeyAndSpeak([&keys](bool down) { return keys.sendKey(kRightAlt, down); },
                                            [] { return programLog().contains("Pipeline: Listening (mic:"); },
                                            spokenSentence(SpeechFixture::sentences().first()), kLongWait);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString() << "\n" << programLog().toStdString();
    ASSERT_TRUE(waitUntil([] { return programLog().contains("Pipeline: Complete — "); }, kLongWait))
        << programLog().toStdString();
    // While it runs, with the database open in write-ahead mode and its side files there.
    EXPECT_TRUE(QFile::exists(data + "/vantrose.sqlite-shm"));
    for (const QString& folder : folders) EXPECT_EQ(openToOthers(folder), "") << "while running";

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15000)) << programLog().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    for (const QString& folder : folders) EXPECT_EQ(openToOthers(folder), "") << "after the end";
    EXPECT_EQ(savedDictationCount(), 1);
}

}  // namespace
