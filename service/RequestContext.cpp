#include "RequestContext.h"

#include "Models/Personalization.h"

#include <QJsonArray>
#include <QStringList>

#include <functional>

#include <optional>

namespace RequestContext {
namespace {

// The dictionary's first words the formatter takes.
constexpr qsizetype kMaxDictionaryWords = 2000, kMaxDictionaryWordLength = 100;

QString stringAt(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

QStringList stringsAt(const QJsonObject& o, const char* key) {
    QStringList out;
    for (const auto& v : o.value(QLatin1String(key)).toArray())
        if (v.isString()) out.append(v.toString());
    return out;
}

// The strings of `o[key]` that `take` accepts, until `out` holds `max`: a list of any length is
// cut while it is read, never copied whole first.
void appendStrings(const QJsonObject& o, const char* key, qsizetype max, QStringList& out,
                   const std::function<bool(const QString&)>& take) {
    const QJsonArray items = o.value(QLatin1String(key)).toArray();
    for (qsizetype i = 0; i < items.size() && out.size() < max; ++i) {
        const QJsonValue item = items.at(i);
        if (!item.isString()) continue;
        const QString text = item.toString();
        if (take(text)) out.append(text);
    }
}

}  // namespace

AppContext appContextOf(const QJsonObject& context) {
    const QJsonObject app = context.value("app").toObject();
    const QJsonObject textbox = context.value("textbox").isObject() ? context.value("textbox").toObject() : context;
    QString bundleId = stringAt(app, "bundleId");
    if (bundleId.isEmpty()) bundleId = stringAt(app, "bundle_id");
    const QString url = stringAt(app, "url");
    return AppContext(stringAt(app, "name"), bundleId, url.isEmpty() ? std::nullopt : std::optional<QString>(url),
                      stringAt(textbox, "before_text"), stringAt(textbox, "after_text"),
                      stringAt(textbox, "selected_text"), true, stringsAt(context, "ocr_context"));
}

VantroseSettings settingsOf(const QJsonObject& context, const QString& style) {
    VantroseSettings settings;
    if (auto parsed = fromRawValue<WritingStyle>(style)) settings.writingStyle = *parsed;
    // The formatter's cost grows with the words plus the text; the words taken are bounded all the
    // same, so one request cannot make the formatter build an arbitrarily large dictionary.
    const auto fits = [](const QString& word) { return word.size() <= kMaxDictionaryWordLength; };
    for (const char* key : {"dictionary", "dictionary_context"})
        appendStrings(context, key, kMaxDictionaryWords, settings.customWords, fits);
    return settings;
}

QList<AppInstruction> appInstructionsOf(const QJsonValue& synced) {
    QList<AppInstruction> instructions;
    for (const auto& entry : synced.toObject().value("appInstructions").toArray())
        if (auto decoded = AppInstruction::fromJson(entry)) instructions.append(decoded.value());
    return instructions;
}

}  // namespace RequestContext
