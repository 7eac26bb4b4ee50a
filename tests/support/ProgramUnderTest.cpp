#include "support/ProgramUnderTest.h"

#include "Foundation/AppPaths.h"

#include "support/FixtureApp.h"
#include "support/ProcessReport.h"

#include <QFile>
#include <QTemporaryFile>

#include <iostream>

const std::chrono::milliseconds ProgramUnderTest::kStartWait = testDeadline(std::chrono::seconds(60));

ProgramUnderTest::ProgramUnderTest(const QProcessEnvironment& environment) {
    setProcessEnvironment(environment);
    setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTheTest(*this);
}

ProgramUnderTest::~ProgramUnderTest() {
    if (state() != QProcess::NotRunning) stop();
    if (m_errorOutput) std::cerr << errorOutput().toStdString() << std::flush;
}

QString ProgramUnderTest::path() { return QStringLiteral(VANTROSE_BINARY_DIR "/src/vantrose"); }

testing::AssertionResult ProgramUnderTest::isBuilt() {
    if (QFile::exists(path())) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no program at " << path().toStdString();
}

bool ProgramUnderTest::start(const QStringList& arguments) {
    QProcess::start(path(), arguments);
    return waitForStarted(int(testDeadline(std::chrono::seconds(10)).count()));
}

void ProgramUnderTest::keepErrorOutput() {
    m_errorOutput = std::make_unique<QTemporaryFile>();
    if (!m_errorOutput->open()) return;
    setProcessChannelMode(QProcess::ForwardedOutputChannel);
    setStandardErrorFile(m_errorOutput->fileName());
}

QString ProgramUnderTest::errorOutput() const {
    if (!m_errorOutput) return {};
    QFile file(m_errorOutput->fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

testing::AssertionResult ProgramUnderTest::waitForLog(const QString& line, std::chrono::milliseconds deadline) const {
    waitUntil([&] { return programLog().contains(line) || state() == QProcess::NotRunning; }, deadline);
    if (programLog().contains(line)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in the log; " << report().toStdString()
                                       << "\n"
                                       << programLog().toStdString();
}

testing::AssertionResult ProgramUnderTest::waitForHub(std::chrono::milliseconds deadline) const {
    return waitForLog(QStringLiteral("Windows: Hub window shown"), deadline);
}

testing::AssertionResult ProgramUnderTest::waitUntilReady(std::chrono::milliseconds deadline) const {
    testing::AssertionResult setUp = waitForLog(QStringLiteral("Pipeline: Setup complete"), deadline);
    return setUp ? waitForHub(deadline) : setUp;
}

unsigned long ProgramUnderTest::hubWindow() {
    bool ok = false;
    const QByteArray found = runTool("xdotool", {"search", "--onlyvisible", "--name", "^Vantrose$"}, {}, &ok);
    return ok ? found.trimmed().split('\n').value(0).toULong() : 0;
}

unsigned long ProgramUnderTest::waitForHubWindow(std::chrono::milliseconds deadline) {
    unsigned long window = 0;
    waitUntil([&] { return (window = hubWindow()) != 0; }, deadline);
    return window;
}

bool ProgramUnderTest::stop(std::chrono::milliseconds grace) {
    if (state() == QProcess::NotRunning) return true;
    terminate();
    if (waitForFinished(int(grace.count()))) return true;
    kill();
    waitForFinished(int(testDeadline(std::chrono::seconds(5)).count()));
    return false;
}

QString ProgramUnderTest::report() const { return processReport(*this); }

QString programLogPath() { return AppPaths::logDir() + QStringLiteral("/main.log"); }

QString programLog() {
    QFile file(programLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
