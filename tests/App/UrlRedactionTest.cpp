#include "App/UrlRedaction.h"

#include <gtest/gtest.h>

namespace {

struct RedactionCase {
    const char* url;
    const char* expected;
};

void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.url; }

class UrlRedactionTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(UrlRedactionTest, KeepsTheShapeAndHidesEveryValue) {
    const RedactionCase& c = GetParam();
    const QString logged = redactedURLForLog(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(logged.toStdString(), c.expected);
    EXPECT_FALSE(logged.contains("SECRET")) << logged.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    CallbackURLs, UrlRedactionTest,
    ::testing::Values(
        RedactionCase{"vantrose://auth/callback?code=SECRET&state=SECRET2",
                      "vantrose://auth/callback?code=<redacted>&state=<redacted>"},
        RedactionCase{"vantrose://auth?error=access_denied", "vantrose://auth?error=<redacted>"},
        RedactionCase{"vantrose://auth/callback", "vantrose://auth/callback"},
        // A bare item or a fragment may be the secret itself.
        RedactionCase{"vantrose://auth?SECRET", "vantrose://auth?<redacted>"},
        RedactionCase{"vantrose://auth/callback#access_token=SECRET", "vantrose://auth/callback#<redacted>"},
        // Encoded values and user information never leak in any form.
        RedactionCase{"vantrose://user:SECRET@auth/callback?code=SECRET%20x&code=SECRET",
                      "vantrose://auth/callback?code=<redacted>&code=<redacted>"},
        RedactionCase{"vantrose://auth/callback?code=&&state", "vantrose://auth/callback?code=<redacted>&<redacted>"}));

}  // namespace
