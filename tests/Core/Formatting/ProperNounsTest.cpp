// The user's dictionary words and the built-in names, written as listed wherever they stand as
// whole words, whatever case they were said in.
#include "Core/Formatting/RuleBasedFormatter.h"
#include "Core/Formatting/TextRules.h"

#include "support/text/CodeUnits.h"
#include "support/text/QtPrinters.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct ProperNounCase {
    const char* name;
    QString text;
    QStringList words;
    QString expected;
};

TEST(ProperNouns, WritesDictionaryWordsAsListed) {
    const ProperNounCase cases[] = {
        {"any case", "use openapi, OPENAPI and OpenApi", {"OpenAPI"}, "use OpenAPI, OpenAPI and OpenAPI"},
        {"lower-case entry", "Kubectl and KUBECTL", {"kubectl"}, "kubectl and kubectl"},
        {"punctuation around", "(openapi), openapi. \"openapi\"!", {"OpenAPI"}, "(OpenAPI), OpenAPI. \"OpenAPI\"!"},
        {"inside other words",
         "openapis reopenapi openapi_x openapi2 2openapi",
         {"OpenAPI"},
         "openapis reopenapi openapi_x openapi2 2openapi"},
        {"next to non-ASCII letters",
         "\u00e9openapi openapi\u00e9 openapi",
         {"OpenAPI"},
         "\u00e9openapi openapi\u00e9 OpenAPI"},
        {"several words", "we flew to new york, not new yorkers", {"New York"}, "we flew to New York, not new yorkers"},
        {"spacing must match", "new  york new\tyork", {"New York"}, "new  york new\tyork"},
        {"shared first word", "new york new jersey new", {"New York", "New Jersey", "New"}, "New York New Jersey New"},
        {"later shorter entry wins where it matches", "new york", {"New York", "new"}, "new York"},
        {"later longer entry wins", "new york", {"new", "NEW YORK"}, "NEW YORK"},
        {"overlapping entries", "foo bar baz", {"Foo Bar", "bar Baz"}, "Foo bar Baz"},
        {"later duplicate wins", "sarah and Sarah", {"Sarah", "SARAH"}, "SARAH and SARAH"},
        {"an entry's matches do not overlap", "ha ha ha ha ha", {"Ha ha"}, "Ha ha Ha ha ha"},
        {"ends that are not letters",
         "i use c++ and c++11 and .net on asp.net",
         {"C++", ".NET"},
         "i use C++ and c++11 and .NET on asp.net"},
        {"pattern characters are literal", "axb a.b a+b", {"A.B", "A+B"}, "axb A.B A+B"},
        {"trailing space in an entry", "new  york new york", {"New "}, "New  york new york"},
        {"accented letters",
         "\u00fcber zo\u00eb met \u00c9MILE",
         {"\u00dcber", "Zo\u00eb", "\u00c9mile"},
         "\u00dcber Zo\u00eb met \u00c9mile"},
        {"sharp s is not ss", "strasse stra\u00dfe", {"Stra\u00dfe"}, "strasse Stra\u00dfe"},
        {"Greek final sigma",
         "\u03bb\u03cc\u03b3\u03bf\u03c2 \u03bb\u03cc\u03b3\u03bf\u03c3",
         {"\u039b\u038c\u0393\u039f\u03a3"},
         "\u039b\u038c\u0393\u039f\u03a3 \u039b\u038c\u0393\u039f\u03a3"},
        {"Kelvin sign", "\u212aelvin kelvin", {"Kelvin"}, "Kelvin Kelvin"},
        {"letters outside the BMP",
         "\U00010428\U0001042f and x\U00010428\U0001042f",
         {"\U00010400\U00010407"},
         "\U00010400\U00010407 and x\U00010428\U0001042f"},
        {"emoji next to a word",
         "openapi\U0001F600 \U0001F600openapi",
         {"OpenAPI"},
         "OpenAPI\U0001F600 \U0001F600OpenAPI"},
        {"built-in names win over the dictionary", "github and monday", {"Github", "MONDAY"}, "GitHub and Monday"},
        {"empty entry ignored", "pay kubectl", {"", "Kubectl"}, "pay Kubectl"},
        {"no dictionary", "meet on friday", {}, "meet on Friday"},
        {"stray surrogate in the text", units({u'a', 0xD800, u' ', u'x'}), {"X"}, "a\ufffd X"},
        {"stray surrogate in an entry",
         QStringLiteral("api\ufffd api"),
         {units({u'A', u'p', u'i', 0xDC00})},
         "Api\ufffd api"},
    };
    for (const ProperNounCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuleBasedFormatter::capitalizeProperNouns(c.text, c.words), c.expected);
    }
}

// What the dictionary pass must give: each entry in turn, as a whole-word pattern ignoring case,
// replaced by the entry over the output of the entries before it.
QString oneEntryAtATime(const QString& text, const QStringList& words) {
    QString result = text;
    for (const QString& word : words) {
        if (word.isEmpty()) continue;
        const QRegularExpression pattern = TextRules::compile(TextRules::wholeWord(TextRules::escape(word), word));
        result = TextRules::replaceAll(result, pattern, word);
    }
    return RuleBasedFormatter::capitalizeProperNouns(result, {});
}

TEST(ProperNouns, SeededRandomDictionariesMatchOneEntryAtATime) {
    const QString pieces[] = {
        "new",    "york",   "New",    "YORK",   "ha",     "c++",        ".net",          "-",
        "--",     "a",      "b",      "ab",     "x_y",    "2",          "\u00e9t\u00e9", "\u00c9T\u00c9",
        "\u03c3", "\u03c2", "\u03a3", "\u212a", "k",      "\U00010428", "\U00010400",    "\U0001F600",
        "\u0130", "i",      "\u0131", "I",      "\u00df", "\u1e9e",     "monday",        "(",
        "'",
    };
    const QString separators[] = {" ", " ", " ", "", ", ", ".", "\n", "  "};
    std::mt19937 random(4242);
    auto pick = [&random](const auto& pool) { return pool[random() % std::size(pool)]; };
    auto phrase = [&](int maxParts) {
        QString out = pick(pieces);
        const int parts = int(random() % maxParts);
        for (int i = 0; i < parts; ++i) out += pick(separators) + pick(pieces);
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        QStringList words;
        const int wordCount = 1 + int(random() % 8);
        for (int i = 0; i < wordCount; ++i) words << phrase(3);
        const QString text = phrase(30);
        ASSERT_EQ(RuleBasedFormatter::capitalizeProperNouns(text, words), oneEntryAtATime(text, words))
            << "round " << round << ": text \"" << text.toStdString() << "\" words \"" << words.join('|').toStdString()
            << "\"";
    }
}

}  // namespace
