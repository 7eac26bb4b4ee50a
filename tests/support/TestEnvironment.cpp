#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

namespace {
// Removed with everything in it when the process ends: ctest runs each case in a process of its
// own, and the folders of thousands of cases would otherwise stay in /tmp.
std::unique_ptr<QTemporaryDir> g_root;
}  // namespace

void TestEnvironment::install() {
    if (g_root) return;
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vantrose-test-XXXXXX");
    // An empty root would put every test's files, and the modes they set, on "/".
    if (!g_root->isValid()) qFatal("no temporary folder for the tests: %s", qPrintable(g_root->errorString()));
    const QString base = g_root->path();
    for (const char* sub : {"home", "data", "state", "config", "cache"}) QDir().mkpath(base + "/" + sub);
    qputenv("HOME", (base + "/home").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + "/data").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (base + "/state").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (base + "/cache").toLocal8Bit());
}

QString TestEnvironment::root() {
    if (!g_root) qFatal("TestEnvironment::root() before TestEnvironment::install()");
    return g_root->path();
}

bool TestEnvironment::installDesktopEntry(const QString& id, const QString& name, const QString& exec) {
    const QString applications = root() + "/data/applications";
    if (!QDir().mkpath(applications)) return false;
    QFile entry(applications + "/" + id + ".desktop");
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\n";
    if (!exec.isEmpty()) text += "Exec=" + exec.toUtf8() + "\n";
    return entry.write(text) == text.size();
}

namespace {

// How busy the machine is as this test starts: one more times for each process per core waiting
// to run (the one-minute load average). A suite of forty minutes meets other work that comes and
// goes, so each test process looks for itself rather than trusting the load when the suite began.
double loadScale() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    bool ok = false;
    const double load = file.readLine().split(' ').value(0).toDouble(&ok);
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return ok && std::isfinite(load) ? std::ceil(1 + load / cores) : 1;
}

}  // namespace

double testTimeScale() {
    static const double scale = [] {
        bool ok = false;
        const double set = qEnvironmentVariable("VANTROSE_TEST_TIME_SCALE").toDouble(&ok);
        const double machine = std::max(ok && std::isfinite(set) ? set : 1.0, loadScale());
        // Never shorter than the plain deadline, and never longer than ctest's own limit on a
        // case allows for (tests/CMakeLists.txt grows it by the same factors).
        return kSanitizerSlowdown * std::clamp(machine, 1.0, double(VANTROSE_TEST_TIME_SCALE_LIMIT));
    }();
    return scale;
}

std::chrono::milliseconds testDeadline(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(std::llround(static_cast<double>(base.count()) * testTimeScale()));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
