#include "support/ProcessReport.h"

#include <QProcess>
#include <QStandardPaths>

#include <csignal>

#include <sys/prctl.h>

QString processReport(const QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return process.exitStatus() == QProcess::CrashExit
                   ? QStringLiteral("the program crashed")
                   : QStringLiteral("the program exited with code %1").arg(process.exitCode());
    }
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty()) return QStringLiteral("the program still runs (no gdb for its stacks)");
    QProcess stacks;
    stacks.setProcessChannelMode(QProcess::MergedChannels);
    stacks.start(gdb, {"-p", QString::number(process.processId()), "-batch", "-nx", "-ex", "thread apply all bt"});
    if (!stacks.waitForFinished(60000)) {
        stacks.kill();
        stacks.waitForFinished();
    }
    return QStringLiteral("the program still runs; its threads:\n") + QString::fromLocal8Bit(stacks.readAll());
}

void endWithTheTest(QProcess& process) {
    // Runs in the child between fork and exec; the signal comes when the test's thread that
    // started it is gone, which for these tests is the main thread, so the process itself.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}
