#include "support/GnomeDesktop.h"

#include "support/AtspiFixtureProcess.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

bool nameOwned(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// The accessibility probe's output; nothing when it failed.
std::optional<QString> probe(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(VANTROSE_BINARY_DIR "/tests/apps/atspi_probe"), arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

QString GnomeRemoteDesktop::backendPath() {
    return QString::fromLatin1(unpacked) + "/usr/libexec/xdg-desktop-portal-gnome";
}

bool GnomeRemoteDesktop::installed() {
    return QFileInfo(backendPath()).isExecutable() && QFileInfo(QStringLiteral("/usr/bin/mutter")).isExecutable() &&
           QFileInfo(QStringLiteral("/usr/bin/glib-compile-schemas")).isExecutable();
}

RealPortal::Backend GnomeRemoteDesktop::entry() {
    QFile file(QString::fromLatin1(unpacked) + "/usr/share/xdg-desktop-portal/portals/gnome.portal");
    QStringList interfaces;
    if (file.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
            if (line.startsWith("Interfaces="))
                for (const QString& name : line.section(u'=', 1).split(u';', Qt::SkipEmptyParts))
                    interfaces << name.section(u'.', -1);
    return {"gnome", "org.freedesktop.impl.portal.desktop.gnome", interfaces};
}

bool GnomeRemoteDesktop::start(bool xwayland) {
    const QString schemas = m_folder.filePath("schemas");
    QDir().mkpath(schemas);
    for (const QString& folder :
         {QStringLiteral("/usr/share/glib-2.0/schemas"), QString::fromLatin1(unpacked) + "/usr/share/glib-2.0/schemas"})
        for (const QString& name : QDir(folder).entryList({"*.xml"}, QDir::Files))
            QFile::copy(folder + "/" + name, schemas + "/" + name);
    if (QProcess::execute("/usr/bin/glib-compile-schemas", {schemas}) != 0) return false;

    m_waylandDisplay = QStringLiteral("wl-gnome-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GSETTINGS_SCHEMA_DIR", schemas);
    environment.insert("GSETTINGS_BACKEND", "memory");
    environment.insert("XDG_CURRENT_DESKTOP", "GNOME");
    for (QProcess* process : {&m_mutter, &m_backend}) {
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
    }
    QStringList arguments{"--headless", "--wayland", "--virtual-monitor", "1280x800",
                          "--wayland-display=" + m_waylandDisplay};
    if (!xwayland) arguments << "--no-x11";
    m_mutter.start("/usr/bin/mutter", arguments);
    if (!waitUntil([] { return nameOwned("org.gnome.Mutter.RemoteDesktop"); }, testDeadline(30s))) return false;
    if (xwayland) {
        // mutter says "Using public X11 display :N" and writes the authority file beside its socket.
        static const QRegularExpression announced(QStringLiteral("X11 display (:[0-9]+)"));
        if (!waitUntil(
                [&] {
                    m_mutterOutput += QString::fromUtf8(m_mutter.readAll());
                    return announced.match(m_mutterOutput).hasMatch();
                },
                testDeadline(30s)))
            return false;
        m_xDisplay = announced.match(m_mutterOutput).captured(1);
        const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QStringList authorities =
            runtime.entryList({".mutter-Xwaylandauth.*"}, QDir::Files | QDir::Hidden, QDir::Time);
        if (authorities.isEmpty()) return false;
        m_xAuthority = runtime.filePath(authorities.first());
    }
    environment.insert("WAYLAND_DISPLAY", m_waylandDisplay);
    // As in a GNOME session, where it finds the X11 windows its dialogs belong to: no backend is
    // forced, so a dialog for an X11 window is drawn on XWayland, over that window.
    if (xwayland) {
        environment.remove("GDK_BACKEND");
        environment.insert("DISPLAY", m_xDisplay);
        environment.insert("XAUTHORITY", m_xAuthority);
    } else {
        environment.insert("GDK_BACKEND", "wayland");
    }
    m_backend.setProcessEnvironment(environment);
    m_backend.start(backendPath(), {});
    return waitUntil([] { return nameOwned("org.freedesktop.impl.portal.desktop.gnome"); }, testDeadline(30s));
}

GnomeRemoteDesktop::~GnomeRemoteDesktop() {
    for (QProcess* process : {&m_backend, &m_mutter}) {
        process->terminate();
        if (!process->waitForFinished(5000)) process->kill();
        process->waitForFinished(5000);
    }
}

bool GnomeRemoteDesktop::waitForDialog() {
    const QString pid = QString::number(m_backend.processId());
    return waitUntil(
        [&] {
            return probe({pid, "names", "check box"}).value_or("").contains("Allow remote interaction");
        },
        testDeadline(30s));
}

bool GnomeRemoteDesktop::answer(bool allow) {
    const QString pid = QString::number(m_backend.processId());
    if (!waitUntil(
            [&] {
                return probe({pid, "names", "check box"}).value_or("").contains("Allow remote interaction");
            },
            testDeadline(30s)))
        return false;
    // GTK names its dialog buttons by the mnemonic and the label together.
    if (!allow)
        return waitUntil(
            [&] {
                return probe({pid, "do", "push button", "_Cancel Cancel"}).has_value();
            },
            testDeadline(10s));
    // Share is insensitive until the box is ticked. After one tick it stayed so now and then on a
    // busy machine: while Share cannot be pressed, the box is ticked again unless its states (which
    // follow a tick a moment later) say it is.
    const auto ticked = [&] {
        return probe({pid, "states", "check box", "Allow remote interaction"}).value_or("").contains("checked");
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ticked() && !probe({pid, "do", "check box", "Allow remote interaction"})) return false;
        if (waitUntil([&] { return probe({pid, "do", "push button", "_Share Share"}).has_value(); }, testDeadline(5s)))
            return true;
    }
    return false;
}

QString GnomeRemoteDesktop::output() {
    m_backendOutput += QString::fromUtf8(m_backend.readAll());
    m_mutterOutput += QString::fromUtf8(m_mutter.readAll());
    return m_backendOutput + m_mutterOutput;
}

QProcessEnvironment GnomeRemoteDesktop::xClientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", m_xDisplay);
    environment.insert("XAUTHORITY", m_xAuthority);
    environment.insert("GDK_BACKEND", "x11");
    environment.remove("WAYLAND_DISPLAY");
    return environment;
}

namespace {

const QString kMutterRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

QDBusMessage callMutter(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kMutterRemoteDesktop, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, int(testDeadline(10s).count()));
}

}  // namespace

bool MutterKeyboard::start() {
    const QDBusMessage created =
        callMutter(QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kMutterRemoteDesktop, "CreateSession");
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) return false;
    m_session = created.arguments().first().value<QDBusObjectPath>().path();
    return callMutter(m_session, kMutterRemoteDesktop + ".Session", "Start").type() == QDBusMessage::ReplyMessage;
}

bool MutterKeyboard::send(uint32_t keysym, bool down) {
    if (m_session.isEmpty()) return false;
    return callMutter(m_session, kMutterRemoteDesktop + ".Session", "NotifyKeyboardKeysym", {keysym, down}).type() ==
           QDBusMessage::ReplyMessage;
}

MutterKeyboard::~MutterKeyboard() {
    if (!m_session.isEmpty()) callMutter(m_session, kMutterRemoteDesktop + ".Session", "Stop");
}

XWaylandGtkField::XWaylandGtkField(const GnomeRemoteDesktop& gnome, const QStringList& zenityArguments)
    : m_environment(gnome.xClientEnvironment()) {
    m_process.setProcessEnvironment(m_environment);
    m_process.start("zenity", zenityArguments);
}

XWaylandGtkField::~XWaylandGtkField() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool XWaylandGtkField::waitUntilShown(std::chrono::milliseconds timeout) {
    return waitUntil([this] { return isShown(); }, timeout);
}

bool XWaylandGtkField::isShown() const {
    bool ok = false;
    const QStringList shown = runAtspiProbe(m_process.processId(), {QStringLiteral("shown")}, &ok);
    return ok && std::any_of(shown.begin(), shown.end(), [](const QString& line) {
               return line.startsWith(QStringLiteral("text\t")) || line.startsWith(QStringLiteral("push button\t"));
           });
}

bool XWaylandGtkField::waitUntilActive(std::chrono::milliseconds timeout) {
    return waitUntil(
        [this] {
            QProcess xdotool;
            xdotool.setProcessEnvironment(m_environment);
            xdotool.start("xdotool", {"getactivewindow", "getwindowpid"});
            return xdotool.waitForFinished(10000) &&
                   xdotool.readAllStandardOutput().trimmed().toLongLong() == m_process.processId();
        },
        timeout);
}

bool XWaylandGtkField::bringToFront(std::chrono::milliseconds timeout) {
    const auto xdotool = [this](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start("xdotool", arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput().trimmed();
    };
    return waitUntil(
        [&] {
            const QByteArray windows =
                xdotool({"search", "--onlyvisible", "--pid", QString::number(m_process.processId())});
            if (!windows.isEmpty()) xdotool({"windowactivate", QString::fromLatin1(windows.split('\n').first())});
            return xdotool({"getactivewindow", "getwindowpid"}).toLongLong() == m_process.processId();
        },
        timeout);
}

std::optional<QString> XWaylandGtkField::text() const {
    bool ok = false;
    // One line per element on screen: its role, name, text and labels, tab-separated.
    const QStringList shown = runAtspiProbe(m_process.processId(), {QStringLiteral("shown")}, &ok);
    if (!ok) return std::nullopt;
    for (const QString& line : shown)
        if (line.startsWith(QStringLiteral("text\t"))) return line.section(u'\t', 2, 2);
    return std::nullopt;
}
