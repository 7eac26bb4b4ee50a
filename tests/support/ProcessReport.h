#pragma once

#include <QString>

class QProcess;

// What became of a program a test started, for a failure message: how it ended, or, while it
// still runs, every thread's stack (through gdb when it is installed) so a hang shows where.
QString processReport(const QProcess& process);

// Makes `process`, not yet started, end when the test's process ends: a test killed at its
// time-out must not leave the program running, or the next test of the same desktop would hand
// its start to that leftover instance.
void endWithTheTest(QProcess& process);
