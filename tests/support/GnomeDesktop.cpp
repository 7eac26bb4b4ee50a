#include "support/GnomeDesktop.h"

#include "support/AtspiFixtureProcess.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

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

// Opens or closes gnome-shell's overview, and waits until the shell says it is so.
bool showOverview(bool shown) {
    const auto property = [](const QString& method, const QVariantList& arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), method);
        call.setArguments(QVariantList{QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")} +
                          arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, int(testDeadline(10s).count()));
    };
    return waitUntil(
        [&] {
            property(QStringLiteral("Set"), {QVariant::fromValue(QDBusVariant(shown))});
            const QDBusMessage reply = property(QStringLiteral("Get"), {});
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   reply.arguments().first().value<QDBusVariant>().variant().toBool() == shown;
        },
        testDeadline(30s));
}

// gnome-shell starts in the overview, which takes the keyboard from every window. Its start-up
// animation opens it, and a request made before that ends is undone; the shell says "GNOME Shell
// started" once it has.
bool leaveOverview(const std::function<QString()>& output) {
    if (!waitUntil([&] { return output().contains(QStringLiteral("GNOME Shell started")); }, testDeadline(60s)))
        return false;
    return showOverview(false);
}

}  // namespace

QString GnomeRemoteDesktop::backendPath() {
    return QString::fromLatin1(unpacked) + "/usr/libexec/xdg-desktop-portal-gnome";
}

bool GnomeRemoteDesktop::installed() {
    return QFileInfo(backendPath()).isExecutable() && QFileInfo(QStringLiteral("/usr/bin/mutter")).isExecutable() &&
           QFileInfo(QStringLiteral("/usr/bin/glib-compile-schemas")).isExecutable();
}

bool GnomeRemoteDesktop::shellInstalled() {
    return installed() && QFileInfo(QStringLiteral("/usr/bin/gnome-shell")).isExecutable() &&
           QFileInfo(QStringLiteral("/usr/bin/dbus-daemon")).isExecutable();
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

bool GnomeRemoteDesktop::startSystemBus() {
    const QString socket = m_folder.filePath("system_bus");
    QFile configuration(m_folder.filePath("system.conf"));
    if (!configuration.open(QIODevice::WriteOnly)) return false;
    configuration.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(socket)
            .toUtf8());
    configuration.close();
    m_systemBus.setProcessChannelMode(QProcess::MergedChannels);
    m_systemBus.start("/usr/bin/dbus-daemon", {"--nofork", "--config-file=" + configuration.fileName()});
    return waitUntil([&] { return QFileInfo::exists(socket); }, testDeadline(10s));
}

bool GnomeRemoteDesktop::start(bool xwayland, Compositor compositor) {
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
    for (QProcess* process : {&m_compositor, &m_backend}) {
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
    }
    QStringList arguments{"--headless", "--wayland", "--virtual-monitor", "1280x800",
                          "--wayland-display=" + m_waylandDisplay};
    if (!xwayland) arguments << "--no-x11";
    if (compositor == Compositor::Shell) {
        if (!startSystemBus()) return false;
        QProcessEnvironment shell = environment;
        shell.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_folder.filePath("system_bus"));
        m_compositor.setProcessEnvironment(shell);
        m_compositor.start("/usr/bin/gnome-shell", arguments);
    } else {
        m_compositor.start("/usr/bin/mutter", arguments);
    }
    if (!waitUntil([] { return nameOwned("org.gnome.Mutter.RemoteDesktop"); }, testDeadline(30s))) return false;
    if (compositor == Compositor::Shell && !leaveOverview([this] {
            m_compositorOutput += QString::fromUtf8(m_compositor.readAll());
            return m_compositorOutput;
        }))
        return false;
    if (xwayland) {
        // mutter says "Using public X11 display :N" and writes the authority file beside its socket.
        static const QRegularExpression announced(QStringLiteral("X11 display (:[0-9]+)"));
        if (!waitUntil(
                [&] {
                    m_compositorOutput += QString::fromUtf8(m_compositor.readAll());
                    return announced.match(m_compositorOutput).hasMatch();
                },
                testDeadline(30s)))
            return false;
        m_xDisplay = announced.match(m_compositorOutput).captured(1);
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
    for (QProcess* process : {&m_backend, &m_compositor, &m_systemBus}) {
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

bool GnomeRemoteDesktop::setOverview(bool shown) { return showOverview(shown); }

QString GnomeRemoteDesktop::output() {
    m_backendOutput += QString::fromUtf8(m_backend.readAll());
    m_compositorOutput += QString::fromUtf8(m_compositor.readAll());
    return m_backendOutput + m_compositorOutput;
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
