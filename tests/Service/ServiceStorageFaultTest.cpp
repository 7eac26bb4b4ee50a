// The service's storage failing under it: a full disk, another process holding the database, a
// database that fails a token check, a token secret an earlier start left empty. Each request is answered, what was
// stored stays, and the service goes on serving.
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
#include <QUrlQuery>
#include <QWebSocket>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A second connection to the service's database, as the user's second copy of the service, a
// backup tool or the sqlite3 shell would hold it.
SQLite::Database otherConnection(const SignedInService& signedIn) {
    return SQLite::Database(QDir(signedIn.dataDir.path()).filePath("service.sqlite3").toStdString(),
                            SQLite::OPEN_READWRITE);
}

// A data folder on a small file system of its own (a tmpfs of `size`, mounted only by root),
// unmounted when done. `skipReason` says why this machine can have none; `failure`, that the
// temporary folder under it could not be made.
class SmallDataFolder {
public:
    explicit SmallDataFolder(const char* size) {
        if (::geteuid() != 0) {
            skipReason = "mounting a small file system for the data folder needs root";
            return;
        }
        path = m_base.filePath("data");
        if (!m_base.isValid() || !QDir().mkpath(path)) {
            failure = "no temporary folder for the data folder";
            return;
        }
        m_native = QFile::encodeName(path);
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", m_native.constData(), "tmpfs", 0, options.c_str()) != 0)
            skipReason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDataFolder() {
        if (skipReason.empty() && failure.empty()) ::umount2(m_native.constData(), MNT_DETACH);
    }
    SmallDataFolder(const SmallDataFolder&) = delete;
    SmallDataFolder& operator=(const SmallDataFolder&) = delete;

    QString path;
    std::string skipReason;
    std::string failure;

private:
    QTemporaryDir m_base;
    QByteArray m_native;
};

// Another process holds the database's write lock. A route that writes is answered 503 with
// Retry-After at once, and the thread answering everyone does not wait for the lock: the reads
// of a sign-in (the token checks, the settings, a formatting for the account) and the health
// check go on meanwhile, and nobody is treated as signed out.
TEST(ServiceStorageFaultTest, ADatabaseHeldByAnotherProcessIsAnsweredWithRetryAfterAndKeepsServing) {
    SignedInService signedIn;
    ASSERT_TRUE(signedIn.start());
    const VantroseService& service = *signedIn.service;
    const QUrl settings(service.baseUrl() + StringShield::pathSettings());
    const QList<QPair<QByteArray, QByteArray>> bearer{{"Authorization", "Bearer " + signedIn.accessToken.toLatin1()}};
    ASSERT_EQ(send("PUT", settings, R"({"settings":{"writingStyle":"formal"}})", bearer).status, 200);

    {
        SQLite::Database other = otherConnection(signedIn);
        other.exec("BEGIN IMMEDIATE");
        const struct {
            const char* name;
            QByteArray method;
            QString path;
            QByteArray body;
            bool signedIn;
            int status;
        } cases[] = {
            {"a settings write", "PUT", StringShield::pathSettings(), R"({"settings":{"writingStyle":"casual"}})", true,
             503},
            {"an anonymous analytics batch", "POST", StringShield::pathEvents(),
             R"({"events":[{"event":"e","device_id":"device-1","timestamp":"2026-01-01T00:00:00Z"}]})", false, 503},
            {"a settings read", "GET", StringShield::pathSettings(), {}, true, 200},
            {"a formatting for the account", "POST", StringShield::pathFormat(), R"({"text":"hello there"})", true,
             200},
            {"the health check", "GET", StringShield::pathHealth(), {}, false, 200},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            QList<QPair<QByteArray, QByteArray>> headers{{StringShield::hdrDeviceID().toLatin1(), "device-1"}};
            if (c.signedIn) headers += bearer;
            const Answer answer = send(c.method, QUrl(service.baseUrl() + c.path), c.body, headers);
            EXPECT_EQ(answer.status, c.status) << answer.body.toStdString();
            if (c.status == 503) {
                EXPECT_EQ(answer.retryAfter, "2");
            }
        }

        // Writes queued behind the lock cost the thread a moment each, not a long wait for the
        // lock: all of them and the health check behind them are answered while it is held. So
        // many that, were each to hold the thread a second, they would outlast the wait.
        const int queued = int(kDefaultWait / 1s) + 1;
        static auto* manager = new QNetworkAccessManager;
        std::vector<QNetworkReply*> replies;
        for (int i = 0; i < queued; ++i) {
            QNetworkRequest request(settings);
            request.setRawHeader("Content-Type", "application/json");
            request.setRawHeader("Authorization", bearer.first().second);
            replies.push_back(manager->sendCustomRequest(request, "PUT", R"({"settings":{"writingStyle":"casual"}})"));
        }
        replies.push_back(manager->get(QNetworkRequest(QUrl(service.baseUrl() + StringShield::pathHealth()))));
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isFinished(); });
        }));
        for (QNetworkReply* reply : replies) {
            const bool health = reply == replies.back();
            if (reply->isFinished()) {
                EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), health ? 200 : 503);
            }
            reply->abort();
            reply->deleteLater();
        }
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

// The database fails the token check itself (here its sessions table is out of reach): every
// road that checks a sign-in answers the failure, none takes the user for signed out, and the
// sign-in works again once the database does.
TEST(ServiceStorageFaultTest, ATokenCheckTheDatabaseFailsIsAnsweredAsAFaultNotAsSignedOut) {
    SignedInService signedIn;
    ASSERT_TRUE(signedIn.start());
    const VantroseService& service = *signedIn.service;
    const QByteArray authorization = "Bearer " + signedIn.accessToken.toLatin1();
    const QList<QPair<QByteArray, QByteArray>> bearer{{"Authorization", authorization}};
    const struct {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
    } routes[] = {
        {"the settings read (checked by its route)", "GET", StringShield::pathSettings(), {}},
        {"the settings write (checked before its body)", "PUT", StringShield::pathSettings(),
         R"({"settings":{"writingStyle":"casual"}})"},
        {"a formatting (checked by the speech side)", "POST", StringShield::pathFormat(), R"({"text":"hello there"})"},
    };
    // A stream opened with the sign-in; its close code once closed.
    struct Stream {
        int closeCode = -1;
        QWebSocket socket;
        Stream(const QString& base, const QByteArray& authorization) {
            QObject::connect(&socket, &QWebSocket::disconnected, [this] { closeCode = socket.closeCode(); });
            QUrl url(base + StringShield::pathWSTranscribe());
            url.setScheme("ws");
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", authorization);
            socket.open(request);
        }
    };

    SQLite::Database other = otherConnection(signedIn);
    other.exec("ALTER TABLE sessions RENAME TO sessions_away");
    for (const auto& r : routes) {
        SCOPED_TRACE(r.name);
        const Answer answer = send(r.method, QUrl(service.baseUrl() + r.path), r.body, bearer);
        EXPECT_EQ(answer.status, 500) << answer.body.toStdString();
    }
    {
        Stream refused(service.baseUrl(), authorization);
        ASSERT_TRUE(waitUntil([&] { return refused.closeCode >= 0; }));
        EXPECT_EQ(refused.closeCode, int(QWebSocketProtocol::CloseCodeBadOperation)) << "4001 would sign the user out";
    }
    EXPECT_EQ(healthStatus(service), 200);

    other.exec("ALTER TABLE sessions_away RENAME TO sessions");
    for (const auto& r : routes) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(send(r.method, QUrl(service.baseUrl() + r.path), r.body, bearer).status, 200);
    }
    Stream opened(service.baseUrl(), authorization);
    EXPECT_TRUE(waitUntil([&] { return signedIn.service->speech().openStreams() == 1; }));
    EXPECT_EQ(opened.closeCode, -1);
}

// The sign-in's code exchange meets a storage fault: the client is told so (to try again soon
// where the database was busy), and its code is not spent, so the same exchange signs in once
// the database works again; the code that made its session is refused after that.
TEST(ServiceStorageFaultTest, ACodeExchangeTheDatabaseFailsLeavesTheCodeForAnotherTry) {
    SignedInService signedIn;
    ASSERT_TRUE(signedIn.start());
    const VantroseService& service = *signedIn.service;
    const QUrl token(service.baseUrl() + StringShield::pathAuthToken());
    const struct {
        const char* name;
        const char* fault;
        const char* repair;
        int status;
        QByteArray retryAfter;
    } cases[] = {
        {"another process holds the database", "BEGIN IMMEDIATE", "ROLLBACK", 503, "2"},
        {"the session cannot be made",
         "ALTER TABLE sessions RENAME TO sessions_away",
         "ALTER TABLE sessions_away RENAME TO sessions",
         500,
         {}},
        {"the account of the answer cannot be read",
         "ALTER TABLE accounts RENAME TO accounts_away",
         "ALTER TABLE accounts_away RENAME TO accounts",
         500,
         {}},
    };
    int signIns = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString verifier = QStringLiteral("verifier-%1").arg(++signIns).leftJustified(43, 'v');
        QString error;
        const QUrl callback = acceptConsent(localConsentPage(service, verifier), &error, service.port());
        ASSERT_TRUE(callback.isValid()) << error.toStdString();
        const QByteArray exchange = QJsonDocument(QJsonObject{{"code", QUrlQuery(callback).queryItemValue("code")},
                                                              {"code_verifier", verifier}})
                                        .toJson(QJsonDocument::Compact);

        SQLite::Database other = otherConnection(signedIn);
        other.exec(c.fault);
        const Answer faulted = send("POST", token, exchange, {});
        EXPECT_EQ(faulted.status, c.status) << faulted.body.toStdString();
        EXPECT_EQ(faulted.retryAfter, c.retryAfter);
        other.exec(c.repair);

        const Answer exchanged = send("POST", token, exchange, {});
        ASSERT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
        const QString access = QJsonDocument::fromJson(exchanged.body)["tokens"]["access_token"].toString();
        EXPECT_EQ(send("GET", QUrl(service.baseUrl() + StringShield::pathSettings()), {},
                       {{"Authorization", "Bearer " + access.toLatin1()}})
                      .status,
                  200);
        EXPECT_EQ(send("POST", token, exchange, {}).status, 400) << "a code that made its session is spent";
    }
}

// The data folder on a small file system of its own, which the batches fill.
TEST(ServiceStorageFaultTest, AFullDiskIsAnsweredWithInsufficientStorageAndKeepsWhatWasStored) {
    const SmallDataFolder small("1m");
    if (!small.skipReason.empty()) GTEST_SKIP() << small.skipReason;
    ASSERT_TRUE(small.failure.empty()) << small.failure;
    const QString& data = small.path;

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

// A first start on a disk with no room left: it says so and leaves no empty database behind,
// which a later start would take for one without accounts.
TEST(ServiceStorageFaultTest, AStartOnAFullDiskLeavesNoDatabaseBehind) {
    const SmallDataFolder small("256k");
    if (!small.skipReason.empty()) GTEST_SKIP() << small.skipReason;
    ASSERT_TRUE(small.failure.empty()) << small.failure;
    const QString& data = small.path;
    {
        QFile filler(QDir(data).filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {}
    }

    ServiceOptions options = localServiceOptions(data);
    options.speech.ollamaBase.clear();
    EXPECT_THROW(VantroseService service(options), std::runtime_error);
    for (const char* name : {"service.sqlite3", "service.sqlite3-wal", "service.sqlite3-shm"})
        EXPECT_FALSE(QFile::exists(QDir(data).filePath(name))) << name;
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
