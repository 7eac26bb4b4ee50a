// The local service's own files: its log stays small and private, and its data folder is made
// private when the service creates it and refused when someone else prepared it.
#include "ServiceLog.h"
#include "VantroseService.h"

#include "Foundation/AppPaths.h"
#include "Foundation/Config.h"
#include "Foundation/PrivateFiles.h"
#include "Foundation/StringShield.h"
#include "support/LogText.h"
#include "support/SignedInService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

TEST(ServiceLogTest, StaysUnderItsCapWithOneOlderFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("service.log");
    {
        QFile existing(path);  // made by the start script with the usual mode
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("started\n");
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    constexpr qint64 cap = 1000;
    ServiceLog log;
    ASSERT_TRUE(log.open(path, cap, false));
    for (int i = 0; i < 500; ++i) log.write(QStringLiteral("vantrose-service: /health 200 #%1").arg(i));

    const QString older = path + ".1";
    ASSERT_TRUE(QFile::exists(older));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    for (const QString& file : {path, older}) {
        EXPECT_LE(QFileInfo(file).size(), cap + 64) << file.toStdString();
        EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions())
            << file.toStdString();
    }
    QFile current(path);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_TRUE(current.readAll().endsWith("#499\n"));
}

// Run by the same user with the same state folder as the program, the service keeps its lines,
// its recognisers' included, in its own log: two processes never append to (and rotate) one file.
TEST(ServiceLogTest, AStreamToTheServiceAddsNothingToTheProgramsLog) {
    const QString binary = QStringLiteral(VANTROSE_BINARY_DIR "/service/vantrose-service");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the service is not built";
    QTemporaryDir data;
    const QString portFile = data.filePath("port");
    const QString serviceLog = AppPaths::logDir() + QStringLiteral("/service.log");
    QProcess service;
    service.start(binary, {"--port", "0", "--port-file", portFile, "--data-dir", data.filePath("service"), "--ollama",
                           "", "--log-file", serviceLog});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(portFile).size() > 0 || service.state() == QProcess::NotRunning; },
                          testDeadline(20s)));
    QFile file(portFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << service.readAllStandardError().toStdString();
    const int port = file.readAll().trimmed().toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    SignedInService account;
    ASSERT_TRUE(account.signIn(base, port));
    const qsizetype mark = logMark();

    QWebSocket stream;
    QStringList replies;
    QObject::connect(&stream, &QWebSocket::textMessageReceived, [&](const QString& text) { replies << text; });
    QUrl url(base + StringShield::pathWSTranscribe());
    url.setScheme(QStringLiteral("ws"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + account.accessToken.toLatin1());
    stream.open(request);
    ASSERT_TRUE(waitUntil([&] { return stream.state() == QAbstractSocket::ConnectedState; }));
    for (int chunk = 0; chunk < 25; ++chunk) stream.sendBinaryMessage(QByteArray(1280, '\0'));  // a second of silence
    stream.sendTextMessage(QStringLiteral(R"({"type":"commit","context":{}})"));
    // The model loads with the first audio: seconds on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return !replies.filter(QStringLiteral("\"result\"")).isEmpty(); }, testDeadline(60s)));
    stream.close();
    ASSERT_TRUE(waitUntil([&] { return stream.state() == QAbstractSocket::UnconnectedState; }));
    service.terminate();
    ASSERT_TRUE(waitUntil([&] { return service.state() == QProcess::NotRunning; }, testDeadline(20s)));

    const QString programLog = loggedTextSince(mark);
    EXPECT_FALSE(programLog.contains(QStringLiteral("PocketSphinxASR"))) << programLog.toStdString();
    EXPECT_FALSE(programLog.contains(QStringLiteral("vantrose-service"))) << programLog.toStdString();
    QFile own(serviceLog);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    const QString ownText = QString::fromUtf8(own.readAll());
    EXPECT_TRUE(ownText.contains(QStringLiteral("PocketSphinxASR: Streaming started"))) << ownText.toStdString();
    EXPECT_TRUE(ownText.contains(StringShield::pathWSTranscribe() + QStringLiteral(" 101"))) << ownText.toStdString();
}

TEST(ServiceDataFolderTest, OnlyAFolderTheServiceCreatesIsMadePrivate) {
    QTemporaryDir root;
    struct Case {
        const char* name;
        QString path;
        std::optional<mode_t> existingMode;
        mode_t expected;
    };
    const Case cases[] = {
        {"the user's own folder", root.filePath("own"), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH,
         S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH},
        {"a new folder", root.filePath("new/service"), std::nullopt, S_IRWXU},
    };
    for (const Case& c : cases) {
        if (c.existingMode) {
            ASSERT_TRUE(QDir().mkpath(c.path));
            ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), *c.existingMode), 0);
        }
        ServiceOptions options;
        options.dataDir = c.path;
        options.clientId = Config::googleClientID();
        VantroseService service(options);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(c.path).constData(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
    }
}

// A data folder someone else prepared: links planted where the database's journals or the token
// secret go, a secret others can read or that another user owns, a folder others may write to
// or that another user owns. The service starts on none of them and says why; the file a link
// points at keeps its mode.
TEST(ServiceDataFolderTest, APlantedDataFolderIsRefusedAndNothingIsFollowed) {
    const QString binary = QStringLiteral(VANTROSE_BINARY_DIR "/service/vantrose-service");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the service is not built";
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    const auto chownTo = [](const QString& path, uid_t uid) {
        return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
    };
    enum class Plant {
        walLink,
        walHardLink,
        secretLink,
        secretReadable,
        secretOthers,
        folderWritable,
        folderOthers,
        parentWritable
    };
    const struct {
        const char* name;
        Plant plant;
        const char* message;
    } cases[] = {
        {"the journal a link", Plant::walLink, "service.sqlite3-wal\" is a symbolic link"},
        {"the journal a hard link", Plant::walHardLink, "service.sqlite3-wal\" has other names"},
        {"the secret a link", Plant::secretLink, "token-secret\" is a symbolic link"},
        {"the secret readable by others", Plant::secretReadable, "token-secret\" must have mode 0600"},
        {"the secret another user's", Plant::secretOthers, "token-secret\" belongs to another user"},
        {"the folder writable by others", Plant::folderWritable, "may be written by other users"},
        {"the folder another user's", Plant::folderOthers, "belongs to another user"},
        {"the folder's parent writable by others", Plant::parentWritable, "could put another folder in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.plant == Plant::secretOthers || c.plant == Plant::folderOthers) && !root) continue;
        QTemporaryDir outside;
        const QString target = outside.filePath("precious");
        {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(64, 'a'));  // long enough to pass for a secret
        }
        const mode_t targetMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), targetMode), 0);

        QTemporaryDir parent;
        const QString data = parent.filePath("data");
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), S_IRWXU), 0);
        const QString secret = QDir(data).filePath("token-secret");
        const auto writeSecret = [&](mode_t mode) {
            QFile file(secret);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(64, 'b'));
            file.close();
            ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), mode), 0);
        };
        switch (c.plant) {
        case Plant::walLink: ASSERT_TRUE(QFile::link(target, QDir(data).filePath("service.sqlite3-wal"))); break;
        case Plant::walHardLink:
            ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                             QFile::encodeName(QDir(data).filePath("service.sqlite3-wal")).constData()),
                      0);
            break;
        case Plant::secretLink: ASSERT_TRUE(QFile::link(target, secret)); break;
        case Plant::secretReadable: writeSecret(S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH); break;
        case Plant::secretOthers:
            writeSecret(S_IRUSR | S_IWUSR);
            ASSERT_TRUE(chownTo(secret, nobody));
            break;
        case Plant::folderWritable:
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX), 0);
            break;
        case Plant::folderOthers: ASSERT_TRUE(chownTo(data, nobody)); break;
        case Plant::parentWritable:
            ASSERT_EQ(::chmod(QFile::encodeName(parent.path()).constData(), S_IRWXU | S_IRWXG | S_IRWXO), 0);
            break;
        }

        QProcess service;
        service.start(binary, {"--port", "0", "--data-dir", data, "--ollama", ""});
        ASSERT_TRUE(waitUntil([&] { return service.state() == QProcess::NotRunning; }, testDeadline(20s)));
        const QString said = QString::fromLocal8Bit(service.readAllStandardError());
        EXPECT_EQ(service.exitCode(), 78) << said.toStdString();
        EXPECT_TRUE(said.contains("refusing to start")) << said.toStdString();
        EXPECT_TRUE(said.contains(c.message)) << said.toStdString();
        EXPECT_FALSE(said.contains("listening on")) << said.toStdString();

        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, targetMode);
    }
}

// The data folder swapped for another between its check and the opening of its files (by name):
// the files were opened in a folder never checked, and the service does not start on them.
TEST(ServiceDataFolderTest, AFolderSwappedAfterItsCheckIsRefused) {
    const QStringList names{QStringLiteral("service.sqlite3"), QStringLiteral("token-secret")};
    enum class Swap { none, otherFolder, linkToOtherFolder };
    const struct {
        const char* name;
        Swap swap;
    } cases[] = {
        {"the folder as checked", Swap::none},
        {"another folder with the same files", Swap::otherFolder},
        {"a link to another folder", Swap::linkToOtherFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString data = base.filePath("data");
        const QString other = base.filePath("other");
        const PrivateFiles::FolderIdentity checked = PrivateFiles::checkDataFolder(data);
        ASSERT_TRUE(QDir().mkpath(other));
        for (const QString& folder : {data, other}) {
            for (const QString& name : names) {
                QFile file(QDir(folder).filePath(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        const QByteArray dataPath = QFile::encodeName(data);
        const QByteArray otherPath = QFile::encodeName(other);
        int swapped = 0;
        switch (c.swap) {
        case Swap::none: break;
        case Swap::otherFolder:
            swapped = ::rename(dataPath.constData(), QFile::encodeName(base.filePath("away")).constData()) |
                      ::rename(otherPath.constData(), dataPath.constData());
            break;
        case Swap::linkToOtherFolder:
            swapped = ::rename(dataPath.constData(), QFile::encodeName(base.filePath("away")).constData()) |
                      ::symlink(otherPath.constData(), dataPath.constData());
            break;
        }
        ASSERT_EQ(swapped, 0);
        if (c.swap == Swap::none) {
            EXPECT_NO_THROW(PrivateFiles::checkStillSameFolder(data, checked, names));
        } else {
            EXPECT_THROW(PrivateFiles::checkStillSameFolder(data, checked, names), PrivateFiles::UnsafeData);
        }
    }
}

}  // namespace
