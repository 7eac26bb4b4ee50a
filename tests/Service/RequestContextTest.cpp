#include "RequestContext.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A request's dictionary is cut to the words the formatter takes, in the order given: words too
// long for it and entries that are no words are passed over, and a second list only fills what
// room the first left.
TEST(RequestContextTest, TheDictionaryIsCutToItsFirstTwoThousandUsableWords) {
    QJsonArray many;
    many.append(QString(101, QLatin1Char('x')));  // too long
    many.append(7);                               // not a word
    for (int i = 0; i < 60000; ++i) many.append(QStringLiteral("w%1").arg(i));
    const struct {
        const char* name;
        QJsonObject context;
        qsizetype size;
        QString first;
        QString last;
    } cases[] = {
        {"sixty thousand words", QJsonObject{{"dictionary", many}}, 2000, "w0", "w1999"},
        {"both lists", QJsonObject{{"dictionary", QJsonArray{"Ada"}}, {"dictionary_context", QJsonArray{"Lovelace"}}},
         2, "Ada", "Lovelace"},
        {"a full first list", QJsonObject{{"dictionary", many}, {"dictionary_context", QJsonArray{"Lovelace"}}}, 2000,
         "w0", "w1999"},
        {"no list", QJsonObject{{"dictionary", "Ada"}}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VantroseSettings settings = RequestContext::settingsOf(c.context, QStringLiteral("formal"));
        EXPECT_EQ(settings.writingStyle, WritingStyle::formal);
        ASSERT_EQ(settings.customWords.size(), c.size);
        if (c.size == 0) continue;
        EXPECT_EQ(settings.customWords.first(), c.first);
        EXPECT_EQ(settings.customWords.last(), c.last);
    }
}

}  // namespace
