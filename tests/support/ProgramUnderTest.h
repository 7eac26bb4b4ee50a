#pragma once

#include "support/TestEnvironment.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

class QTemporaryFile;

// The built program, started by a test on the virtual desktop with the test's throwaway home (its
// environment unless told otherwise) and its output on the test's own. It ends with the test's
// process, and a program still running when this goes is ended (terminated, then killed), since
// the next test's start would hand itself to that leftover instance.
class ProgramUnderTest : public QProcess {
public:
    explicit ProgramUnderTest(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ProgramUnderTest() override;
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // Where the build puts the program; a failure names that path.
    static QString path();
    static testing::AssertionResult isBuilt();

    // Starts the program with `arguments`; false when it could not be started.
    bool start(const QStringList& arguments = {});

    // Sends the program's error output (where GLib's and Qt's own warnings go, never into its
    // log) to a file of the test's instead of the test's output, so a case can read it; it is
    // echoed to the test's output when this goes. Called before start().
    void keepErrorOutput();
    // What the program has written to its error output so far (kept by keepErrorOutput()).
    QString errorOutput() const;

    // Waits until the program's log holds `line`, as long as the program runs; a failure says how
    // the program ended or where it stands, and what it logged.
    testing::AssertionResult waitForLog(const QString& line, std::chrono::milliseconds deadline = kStartWait) const;
    // Waits until the program shows its hub.
    testing::AssertionResult waitForHub(std::chrono::milliseconds deadline = kStartWait) const;
    // Waits until the pipeline is set up (it listens for the hotkey) and the hub shows, so no
    // start-up window takes the focus from a test's field later.
    testing::AssertionResult waitUntilReady(std::chrono::milliseconds deadline = kStartWait) const;

    // The hub's window on the display the environment names (the visible window titled
    // "Vantrose"); 0 when none shows.
    static unsigned long hubWindow();
    // Waits until the hub's window shows; 0 when it did not within `deadline`.
    static unsigned long waitForHubWindow(std::chrono::milliseconds deadline = testDeadline(std::chrono::seconds(20)));

    // Ends the program: terminated, and killed when it has not ended within `grace`. True when it
    // ended by itself.
    bool stop(std::chrono::milliseconds grace = testDeadline(std::chrono::seconds(10)));

    // How the program ended, or where it stands while it runs (processReport()).
    QString report() const;

    // What a start of the program is given to show its hub: generous, since it matters only when
    // the start fails.
    static const std::chrono::milliseconds kStartWait;

private:
    std::unique_ptr<QTemporaryFile> m_errorOutput;
};

// The program's text log ("main.log" in its log folder) and everything it holds so far.
QString programLogPath();
QString programLog();
