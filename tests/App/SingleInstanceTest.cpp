#include "App/SingleInstance.h"

#include "support/DesktopEntryActions.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return dir.path() + "/instance"; }

    // The second process's side runs on another thread: the running instance answers on this one.
    bool sendFromAnotherThread(const QString& message) {
        QFuture<bool> sent =
            QtConcurrent::run([path = socketPath(), message] { return SingleInstance::sendMessage(path, message); });
        if (!waitUntil([&] { return sent.isFinished(); })) return false;
        return sent.result();
    }

    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, TheRunningInstanceReceivesTheSecondProcessRequest) {
    SingleInstance running(socketPath());
    ASSERT_TRUE(running.listen()) << running.errorString().toStdString();
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    const QString url = "url vantrose://auth/callback?code=abc&state=def";
    EXPECT_TRUE(sendFromAnotherThread(url));
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toString(), url);
    EXPECT_TRUE(sendFromAnotherThread(SingleInstance::showHubMessage));
    ASSERT_TRUE(waitUntil([&] { return received.count() == 2; }));
    EXPECT_TRUE(sendFromAnotherThread(SingleInstance::quitMessage));
    ASSERT_TRUE(waitUntil([&] { return received.count() == 3; }));
    EXPECT_EQ(received.at(2).at(0).toString(), SingleInstance::quitMessage);
}

TEST_F(SingleInstanceTest, ASecondListenerStandsDownAndTheSocketIsTheUsersOnly) {
    SingleInstance running(socketPath());
    ASSERT_TRUE(running.listen());
    SingleInstance second(socketPath());
    EXPECT_FALSE(second.listen());
    const QFile::Permissions perms = QFileInfo(socketPath()).permissions();
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST_F(SingleInstanceTest, AFileLeftByADeadInstanceDoesNotBlockTheNextStart) {
    {
        QFile stale(socketPath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance running(socketPath());
    EXPECT_TRUE(running.listen()) << running.errorString().toStdString();
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    EXPECT_TRUE(sendFromAnotherThread(SingleInstance::showHubMessage));
    EXPECT_TRUE(waitUntil([&] { return received.count() == 1; }));
}

TEST_F(SingleInstanceTest, MalformedRequestsAreDroppedWithoutHarm) {
    SingleInstance running(socketPath());
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    // Over-long, unknown, not UTF-8: none is delivered; the sender is refused or acknowledged.
    for (const QByteArray& raw : {QByteArray(SingleInstance::kMaxMessageBytes + 100, 'a') + '\n',
                                  QByteArray("open-the-pod-bay-doors\n"), QByteArray("url \xff\xfe\n")}) {
        QFuture<void> sent = QtConcurrent::run([path = socketPath(), raw] {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (!socket.waitForConnected(2000)) return;
            socket.write(raw);
            socket.waitForBytesWritten(2000);
            socket.waitForReadyRead(2000);
        });
        ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }));
    }
    EXPECT_TRUE(sendFromAnotherThread(SingleInstance::showHubMessage));
    ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }));
    EXPECT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), SingleInstance::showHubMessage);
    EXPECT_FALSE(SingleInstance::sendMessage(socketPath(), "url with\nnewline"));
}

TEST(SingleInstanceArguments, TheArgumentsChooseTheRequestHandedOver) {
    struct Case {
        QStringList arguments;
        QString message;
    };
    for (const auto& [arguments, message] : {
             Case{{}, "show-hub"},
             Case{{"--verbose"}, "show-hub"},  // the toolkit's
             Case{{"vantrose://auth/callback?code=1"}, "url vantrose://auth/callback?code=1"},
             Case{{"--settings"}, "show-settings"},
             Case{{"--history"}, "show-history"},
             Case{{"--quit"}, "quit"},
             Case{{"--verbose", "--history"}, "show-history"},
             Case{{"--history", "vantrose://auth/callback"}, "url vantrose://auth/callback"},
         }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(SingleInstance::messageForArguments(arguments), message);
    }
    // A window asked for carries the launch's startup id; the quit brings nothing forward.
    EXPECT_EQ(SingleInstance::messageForArguments({"--history"}, "id_TIME1"), "show-history id_TIME1");
    EXPECT_EQ(SingleInstance::messageForArguments({"--quit"}, "id_TIME1"), "quit");
}

TEST(SingleInstanceArguments, OnlyKnownRequestsAreAccepted) {
    using Kind = SingleInstance::Request::Kind;
    using Request = SingleInstance::Request;
    struct Case {
        const char* message;
        std::optional<Request> request;
    };
    for (const auto& [message, request] : {
             Case{"show-settings", Request{Kind::showSettings, {}}},
             Case{"show-history launcher-7_TIME4", Request{Kind::showHistory, "launcher-7_TIME4"}},
             Case{"quit", Request{Kind::quit, {}}},
             Case{"url vantrose://x", Request{Kind::url, "vantrose://x"}},
             Case{"quit now", std::nullopt},
             Case{"show-history two words", std::nullopt},
             Case{"show-historyx", std::nullopt},
             Case{"show-everything", std::nullopt},
         }) {
        SCOPED_TRACE(message);
        EXPECT_EQ(SingleInstance::parseRequest(QString::fromUtf8(message)), request);
    }
}

// A second start carries its launch's startup id to the running instance, which needs it to take
// the focus; an id that could not have come from a launcher is left out, never sent as it is.
TEST(SingleInstanceArguments, AShowHubRequestCarriesOnlyAPlausibleStartupId) {
    struct Case {
        const char* id;
        bool carried;
    };
    const QString longId(300, QLatin1Char('x'));
    for (const auto& [id, carried] :
         {Case{"launcher-12-host-vantrose-0_TIME1234567", true}, Case{"7f1c2a9e-token", true}, Case{"", false},
          Case{"two words", false}, Case{"new\nline", false}, Case{"tab\there", false}}) {
        const QString message = SingleInstance::messageForArguments({}, QString::fromUtf8(id));
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(message, carried ? "show-hub " + QString::fromUtf8(id) : SingleInstance::showHubMessage);
        EXPECT_EQ(SingleInstance::showHubStartupId(message), std::optional<QString>(carried ? id : ""));
    }
    EXPECT_EQ(SingleInstance::messageForArguments({}, longId), SingleInstance::showHubMessage);
    EXPECT_EQ(SingleInstance::messageForArguments({}, "café"), SingleInstance::showHubMessage);
    EXPECT_EQ(SingleInstance::messageForArguments({"vantrose://auth/callback"}, "id_TIME1"),
              "url vantrose://auth/callback");
    // What arrives is checked again: a request from any other program of the user is not trusted.
    EXPECT_FALSE(SingleInstance::showHubStartupId("show-hub two words"));
    EXPECT_FALSE(SingleInstance::showHubStartupId("show-hub "));
    EXPECT_FALSE(SingleInstance::showHubStartupId("show-hubbub"));
    EXPECT_FALSE(SingleInstance::showHubStartupId("url x"));
}

// What a launcher runs for the entry's actions asks for the menu's actions, and the desktop's own
// checker accepts the entry.
TEST(SingleInstanceDesktopEntry, TheEntryIsValidAndItsActionsAskForTheMenusActions) {
    const QString entry = QStringLiteral(VANTROSE_BINARY_DIR "/resources/vantrose.desktop");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {entry});
    ASSERT_TRUE(validate.waitForFinished(10000)) << "desktop-file-validate (desktop-file-utils) is needed";
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), "");

    QMap<QString, QString> requests;
    const QMap<QString, QStringList> actions = desktopEntryActionArguments(entry);
    ASSERT_FALSE(actions.isEmpty()) << "the entry could not be read, or has no actions";
    for (auto it = actions.begin(); it != actions.end(); ++it)
        requests[it.key()] = SingleInstance::messageForArguments(it.value());
    EXPECT_EQ(requests,
              (QMap<QString, QString>{
                  {"hub", "show-hub"}, {"settings", "show-settings"}, {"history", "show-history"}, {"quit", "quit"}}));
}

TEST(SingleInstanceArguments, NoRunningInstanceMeansTheRequestIsNotDelivered) {
    QTemporaryDir dir;
    EXPECT_FALSE(SingleInstance::sendMessage(dir.path() + "/nobody", SingleInstance::showHubMessage,
                                             std::chrono::milliseconds(300)));
}

// The socket's folder: in a shared /tmp anyone may have made it first.
enum class FolderKind { OtherUsers, SymbolicLink, OwnButOpen, OtherFolderOpen, OtherFolderReadable };

struct FolderCase {
    const char* name;
    FolderKind kind;
    bool accepted;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SingleInstanceFolderTest : public ::testing::TestWithParam<FolderCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(SingleInstanceFolderTest, OnlyAPrivateFolderOfThisUserHoldsTheSocket) {
    const FolderCase c = GetParam();
    const bool ours = c.kind != FolderKind::OtherFolderOpen && c.kind != FolderKind::OtherFolderReadable;
    const QString folder = dir.path() + (ours ? "/vantrose-1000" : "/chosen");
    const QString own = dir.path() + "/own";
    ASSERT_TRUE(QDir().mkdir(own));
    switch (c.kind) {
    case FolderKind::OtherUsers:
        ASSERT_TRUE(QDir().mkdir(folder));
        if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            GTEST_SKIP() << "giving a folder to another user needs root";
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        break;
    case FolderKind::SymbolicLink: ASSERT_TRUE(QFile::link(own, folder)); break;
    case FolderKind::OwnButOpen:
    case FolderKind::OtherFolderOpen:
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        break;
    case FolderKind::OtherFolderReadable:
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        break;
    }
    const auto modeBefore = QFileInfo(folder).permissions();
    SingleInstance instance(folder + "/vantrose-instance");
    EXPECT_EQ(instance.listen(), c.accepted) << instance.errorString().toStdString();
    EXPECT_EQ(instance.folderRefused(), !c.accepted);
    // A folder the program did not make for its socket keeps its modes, whatever happens.
    if (!ours) {
        EXPECT_EQ(QFileInfo(folder).permissions(), modeBefore);
    }
    if (c.accepted && ours) {
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                     QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
                  QFileDevice::Permissions());
    } else if (!c.accepted) {
        EXPECT_FALSE(QFileInfo::exists(folder + "/vantrose-instance"));
        EXPECT_FALSE(QFileInfo::exists(own + "/vantrose-instance"));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, SingleInstanceFolderTest,
                         ::testing::Values(FolderCase{"OwnedByAnotherUser", FolderKind::OtherUsers, false},
                                           FolderCase{"SymbolicLink", FolderKind::SymbolicLink, false},
                                           FolderCase{"OwnButOpenToOthers", FolderKind::OwnButOpen, true},
                                           FolderCase{"ChosenFolderOthersMayWrite", FolderKind::OtherFolderOpen, false},
                                           FolderCase{"ChosenFolderOthersMayRead", FolderKind::OtherFolderReadable,
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
