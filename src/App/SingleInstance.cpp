#include "App/SingleInstance.h"

#include "App/LogCategories.h"
#include "Foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

const QString SingleInstance::showHubMessage = QStringLiteral("show-hub");
const QString SingleInstance::quitMessage = QStringLiteral("quit");

namespace {
constexpr char kAck = '\n';
const QString kURLPrefix = QStringLiteral("url ");

struct WindowRequest {
    SingleInstance::Request::Kind kind;
    const char* option;   // the command-line option asking for it; null: none (the default)
    const char* message;  // the request's first word
};
constexpr WindowRequest kWindowRequests[] = {
    {SingleInstance::Request::Kind::showHub, nullptr, "show-hub"},
    {SingleInstance::Request::Kind::showSettings, "--settings", "show-settings"},
    {SingleInstance::Request::Kind::showHistory, "--history", "show-history"},
};
const QString kQuitOption = QStringLiteral("--quit");
}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent),
      m_path(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();  // removes the socket file
}

QString SingleInstance::defaultSocketPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/vantrose-%1").arg(::getuid());
    // Created private; an existing one is checked by listen(), never trusted here.
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    return dir + QStringLiteral("/vantrose-instance");
}

namespace {
constexpr qsizetype kMaxStartupIdBytes = 256;

bool plausibleStartupId(const QByteArray& id) {
    if (id.isEmpty() || id.size() > kMaxStartupIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}
}  // namespace

QString SingleInstance::messageForArguments(const QStringList& arguments, const QString& startupId) {
    QString verb = showHubMessage;
    for (const QString& arg : arguments) {
        if (arg == kQuitOption) return quitMessage;
        if (!arg.startsWith(QLatin1Char('-'))) return kURLPrefix + arg;
        for (const WindowRequest& request : kWindowRequests)
            if (request.option && arg == QLatin1String(request.option)) verb = QLatin1String(request.message);
        // Any other option is the toolkit's.
    }
    if (!plausibleStartupId(startupId.toUtf8())) return verb;
    return verb + QLatin1Char(' ') + startupId;
}

QString SingleInstance::launchStartupId() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        const QByteArray id = qgetenv(name);
        if (plausibleStartupId(id)) return QString::fromLatin1(id);
    }
    return {};
}

std::optional<QString> SingleInstance::showHubStartupId(const QString& message) {
    const std::optional<Request> request = parseRequest(message);
    if (!request || request->kind != Request::Kind::showHub) return std::nullopt;
    return request->argument;
}

std::optional<SingleInstance::Request> SingleInstance::parseRequest(const QString& message) {
    if (message == quitMessage) return Request{Request::Kind::quit, {}};
    if (message.startsWith(kURLPrefix)) return Request{Request::Kind::url, message.mid(kURLPrefix.size())};
    for (const WindowRequest& window : kWindowRequests) {
        const QString verb = QLatin1String(window.message);
        if (message == verb) return Request{window.kind, {}};
        if (!message.startsWith(verb + QLatin1Char(' '))) continue;
        const QString id = message.mid(verb.size() + 1);
        if (!plausibleStartupId(id.toUtf8())) return std::nullopt;
        return Request{window.kind, id};
    }
    return std::nullopt;
}

QString SingleInstance::privateFolderProblem(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return QStringLiteral("the folder %1 does not exist").arg(folder);
    if (S_ISLNK(info.st_mode)) return QStringLiteral("the folder %1 is a symbolic link").arg(folder);
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("%1 is not a folder").arg(folder);
    // Whoever owns the folder can replace the socket and read what a second process sends,
    // sign-in codes included.
    if (info.st_uid != ::getuid()) return QStringLiteral("the folder %1 belongs to another user").arg(folder);
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
    // Only the folder made for the socket is closed to others; any other folder (the user's own
    // choice, a shared one, "/" when a path came out empty) keeps its modes, and is refused when
    // others may write into it and so replace the socket.
    if (!QFileInfo(folder).fileName().startsWith(QLatin1String("vantrose-"))) {
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return QStringLiteral("the folder %1 is open to other users").arg(folder);
        return {};
    }
    if (::chmod(path.constData(), 0700) != 0) return QStringLiteral("the folder %1 cannot be made private").arg(folder);
    return {};
}

bool SingleInstance::listen() {
    if (m_server) return true;
    m_folderRefused = false;
    if (const QString problem = privateFolderProblem(QFileInfo(m_path).path()); !problem.isEmpty()) {
        m_folderRefused = true;
        m_error = problem;
        return false;
    }
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500)) {
            m_error = QStringLiteral("another instance is running");
            return false;
        }
    }
    // Nobody answers: whatever is left at the path belongs to a process that is gone.
    QLocalServer::removeServer(m_path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        m_error = server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->bytesAvailable() > kMaxMessageBytes + 1 && !socket->canReadLine()) {
        VLOG_WARNING(lcSingleInstance) << "Dropped an over-long request";
        socket->abort();
        return;
    }
    if (!socket->canReadLine()) return;
    const QByteArray line = socket->readLine(kMaxMessageBytes + 2).trimmed();
    socket->write(QByteArray(1, kAck));
    socket->flush();
    socket->disconnectFromServer();
    const QString message = QString::fromUtf8(line);
    if (line.size() > kMaxMessageBytes || message.contains(QChar::ReplacementCharacter)) {
        VLOG_WARNING(lcSingleInstance) << "Dropped a malformed request";
        return;
    }
    if (!parseRequest(message)) {
        VLOG_WARNING(lcSingleInstance) << "Dropped an unknown request";
        return;
    }
    Q_EMIT messageReceived(message);
}

bool SingleInstance::sendMessage(const QString& socketPath, const QString& message, std::chrono::milliseconds timeout) {
    const QByteArray bytes = message.toUtf8();
    if (bytes.size() > kMaxMessageBytes || bytes.contains('\n')) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    const int ms = int(timeout.count());
    if (!socket.waitForConnected(ms)) return false;
    socket.write(bytes + '\n');
    if (!socket.waitForBytesWritten(ms)) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(ms)) return false;
    return socket.read(1) == QByteArray(1, kAck);
}
