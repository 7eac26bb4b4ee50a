// The consent page and its form serve the user's own visit only: what another site's page makes
// the browser fetch or submit (prefetches, prerenders, links, forms) gets no consent entry and
// cannot accept one, and the page the user has open keeps working.
#include "RouteLimits.h"
#include "VantroseService.h"

#include "Foundation/Config.h"
#include "Foundation/StringShield.h"
#include "support/ConsentBrowser.h"
#include "support/LocalService.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

QString nonceOf(const QByteArray& page) {
    return QRegularExpression(R"re(name="nonce" value="([^"]+)")re").match(QString::fromUtf8(page)).captured(1);
}

class ConsentRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        service = startLocalService(localServiceOptions(dataDir.path()));
        ASSERT_NE(service, nullptr);
    }

    QByteArray ownOrigin() const { return service->baseUrl().toLatin1(); }

    QUrl consentPage() const { return localConsentPage(*service, QString(48, QLatin1Char('v'))); }

    HttpResult accept(const QString& nonce, Headers headers) const {
        headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        return httpRequest("POST", QUrl(service->baseUrl() + RouteLimits::authorizePath()), "nonce=" + nonce.toLatin1(),
                           headers);
    }

    QTemporaryDir dataDir;
    std::unique_ptr<VantroseService> service;
};

TEST_F(ConsentRefusalTest, OnlyTheUsersOwnVisitGetsAPageAndOnlyItsFormAccepts) {
    const HttpResult own =
        httpRequest("GET", consentPage(), {}, Headers{{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}});
    ASSERT_EQ(own.status, 200);
    const QString nonce = nonceOf(own.body);
    ASSERT_FALSE(nonce.isEmpty());

    const QByteArray foreignPage = "https://example.com/articles/1";
    const struct {
        const char* name;
        Headers headers;
        int status;
    } loads[] = {
        {"a speculation-rules prefetch",
         {{"Sec-Purpose", "prefetch"},
          {"Sec-Fetch-Site", "none"},
          {"Sec-Fetch-Dest", "document"},
          {"Referer", foreignPage}},
         403},
        {"a prerender", {{"Sec-Purpose", "prefetch;prerender"}, {"Sec-Fetch-Dest", "document"}}, 403},
        {"an older browser's prefetch", {{"Purpose", "prefetch"}}, 403},
        {"a link on another site, without Fetch Metadata", {{"Referer", foreignPage}}, 403},
        {"a page on another port of this computer", {{"Referer", "http://127.0.0.1:1/"}}, 403},
        {"a same-site navigation", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "document"}}, 403},
        {"a browser without any of these headers", {}, 200},
        {"the service's own page before it", {{"Sec-Fetch-Site", "same-origin"}, {"Referer", ownOrigin() + "/"}}, 200},
    };
    for (const auto& load : loads) {
        // Many of each: a refused one makes no entry, so none of them pushes out the user's page.
        for (int i = 0; i < (load.status == 403 ? 80 : 1); ++i) {
            const HttpResult page = httpRequest("GET", consentPage(), {}, load.headers);
            ASSERT_EQ(page.status, load.status) << load.name;
            ASSERT_EQ(nonceOf(page.body).isEmpty(), load.status == 403) << load.name;
        }
    }

    // Another site's form carrying the user's valid nonce is refused, and the nonce stays usable.
    const struct {
        const char* name;
        Headers headers;
    } foreignForms[] = {
        {"a cross-site form", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://example.com"}}},
        {"a same-site form", {{"Sec-Fetch-Site", "same-site"}}},
        {"a foreign Origin without Fetch Metadata", {{"Origin", "https://example.com"}}},
        {"an opaque Origin", {{"Origin", "null"}}},
        {"a foreign Referer", {{"Referer", foreignPage}}},
        {"a prefetch of the form", {{"Sec-Purpose", "prefetch"}}},
    };
    for (const auto& form : foreignForms) {
        const HttpResult refused = accept(nonce, form.headers);
        EXPECT_EQ(refused.status, 403) << form.name;
        EXPECT_TRUE(refused.location.isEmpty()) << form.name;
    }
    const HttpResult accepted = accept(
        nonce, {{"Sec-Fetch-Site", "same-origin"}, {"Origin", ownOrigin()}, {"Referer", consentPage().toEncoded()}});
    EXPECT_EQ(accepted.status, 302) << accepted.body.toStdString();
    EXPECT_TRUE(accepted.location.contains("code=")) << accepted.location.toStdString();
}

// The state comes back in the bytes the client sent, through the consent form and the callback
// page, whichever way the client reads a '+'.
TEST_F(ConsentRefusalTest, TheStateComesBackExactlyAsTheClientSentIt) {
    for (const QByteArray& state : {QByteArray("a+b"), QByteArray("a%2Bb"), QByteArray("a%20b%2F%3D")}) {
        SCOPED_TRACE(state.toStdString());
        const QUrl page = QUrl::fromEncoded(consentPage().toEncoded() + "&state=" + state);
        const HttpResult shown = httpRequest("GET", page);
        ASSERT_EQ(shown.status, 200);
        const HttpResult accepted = accept(nonceOf(shown.body), {});
        ASSERT_EQ(accepted.status, 302);
        EXPECT_TRUE(accepted.location.endsWith("&state=" + state)) << accepted.location.toStdString();
        const HttpResult returned = httpRequest("GET", QUrl::fromEncoded(accepted.location));
        ASSERT_EQ(returned.status, 302);
        EXPECT_TRUE(returned.location.contains("state=" + state)) << returned.location.toStdString();
    }
}

}  // namespace
