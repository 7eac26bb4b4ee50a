// The service's storage failing under it: a full disk, another process holding the database, a
// token secret an earlier start left empty. Each request is answered, what was stored stays, and
// the service goes on serving.
#include "TokenSigner.h"
#include "VantroseService.h"

#include "Foundation/StringShield.h"
#include "support/SignedInService.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace std::chrono_literals;

struct Answer {
    int status = 0;
    QByteArray retryAfter;
    QByteArray body;
};

Answer send(const QByteArray& method, const QUrl& url, const QByteArray& body,
            const QList<QPair<QByteArray, QByteArray>>& headers) {
    static auto* manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = manager->sendCustomRequest(request, method, body);
    if (!waitUntil([reply] { return reply->isFinished(); }, testDeadline(30s))) reply->abort();
    Answer out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->rawHeader("Retry-After"),
               reply->readAll()};
    reply->deleteLater();
    return out;
}

// An analytics batch of one event carrying `padding` bytes, sent without a sign-in.
Answer sendEvents(const VantroseService& service, int padding) {
    const QJsonObject event{{"event", "dictation"},
                            {"device_id", "device-1"},
                            {"timestamp", "2026-01-01T00:00:00Z"},
                            {"padding", QString(padding, 'p')}};
    return send("POST", QUrl(service.baseUrl() + StringShield::pathEvents()),
                QJsonDocument(QJsonObject{{"events", QJsonArray{event}}}).toJson(QJsonDocument::Compact),
                {{StringShield::hdrDeviceID().toLatin1(), "device-1"}});
}

int healthStatus(const VantroseService& service) {
    return send("GET", QUrl(service.baseUrl() + StringShield::pathHealth()), {}, {}).status;
}

TEST(ServiceStorageFaultTest, ADatabaseHeldByAnotherProcessIsAnsweredWithRetryAfterAndKeepsServing) {
    SignedInService signedIn;
    ASSERT_TRUE(signedIn.start());
    const VantroseService& service = *signedIn.service;
    const QUrl settings(service.baseUrl() + StringShield::pathSettings());
    const QList<QPair<QByteArray, QByteArray>> bearer{{"Authorization", "Bearer " + signedIn.accessToken.toLatin1()}};
    ASSERT_EQ(send("PUT", settings, R"({"settings":{"writingStyle":"formal"}})", bearer).status, 200);

    {
        SQLite::Database other(QDir(signedIn.dataDir.path()).filePath("service.sqlite3").toStdString(),
                               SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        const Answer locked = send("PUT", settings, R"({"settings":{"writingStyle":"casual"}})", bearer);
        EXPECT_EQ(locked.status, 503) << locked.body.toStdString();
        EXPECT_GT(locked.retryAfter.toInt(), 0);
        EXPECT_EQ(sendEvents(service, 10).status, 503);
        EXPECT_EQ(healthStatus(service), 200);
        other.exec("ROLLBACK");
    }
    // Once the other process lets go, the same write goes through.
    const auto style = [&] {
        const QByteArray body = send("GET", settings, {}, bearer).body;
        return QJsonDocument::fromJson(body)["settings"]["writingStyle"].toString();
    };
    EXPECT_EQ(style(), "formal");
    EXPECT_EQ(send("PUT", settings, R"({"settings":{"writingStyle":"casual"}})", bearer).status, 200);
    EXPECT_EQ(style(), "casual");
}

// The data folder on a small file system of its own, which the batches fill.
TEST(ServiceStorageFaultTest, AFullDiskIsAnsweredWithInsufficientStorageAndKeepsWhatWasStored) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system for the data folder needs root";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString data = base.filePath("data");
    ASSERT_TRUE(QDir().mkpath(data));
    const QByteArray native = QFile::encodeName(data);
    if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{native};

    {
        ServiceOptions options = localServiceOptions(data);
        options.speech.ollamaBase.clear();
        const std::unique_ptr<VantroseService> service = startLocalService(options);
        ASSERT_NE(service, nullptr);
        int stored = 0;
        Answer last;
        for (int batch = 0; batch < 40; ++batch) {
            last = sendEvents(*service, 100'000);
            if (last.status != 200) break;
            ++stored;
        }
        ASSERT_EQ(last.status, 507) << last.body.toStdString();
        ASSERT_GT(stored, 0);
        EXPECT_EQ(healthStatus(*service), 200);
        EXPECT_EQ(service->store().eventCount(), stored);
    }
    // What was stored is there for the next start.
    ServiceOptions options = localServiceOptions(data);
    options.speech.ollamaBase.clear();
    EXPECT_GT(VantroseService(options).store().eventCount(), 0);
}

TEST(ServiceStorageFaultTest, AnEmptySecretFileIsReplacedAShortOneRefused) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString secret = data.filePath("token-secret");
    const auto plant = [&](const QByteArray& content) {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), S_IRUSR | S_IWUSR), 0);
    };

    plant({});
    const TokenSigner signer = TokenSigner::fromSecretFile(secret);
    const QString token = signer.sign(QJsonObject{{"sub", "ada"}});
    EXPECT_TRUE(TokenSigner::fromSecretFile(secret).verify(token)) << "the replacement is kept";
    EXPECT_FALSE(QFile::exists(secret + ".new"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, S_IRUSR | S_IWUSR);

    plant("abcd");
    EXPECT_THROW(TokenSigner::fromSecretFile(secret), std::runtime_error);
}

}  // namespace
