#pragma once

#include "Models/AppClassification.h"
#include "Models/VantroseSettings.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// What a request's context object and an account's synced settings give the formatters.
namespace RequestContext {

// The request's context object as the formatters take it. Both shapes the program sends are
// read: the recognisers' ({"app": {"bundleId"}, "textbox": {...}, "dictionary"}) and the
// formatter's ({"app": {"bundle_id"}, "before_text", ..., "dictionary_context"}).
AppContext appContextOf(const QJsonObject& context);
// The settings a formatting takes from the request: the writing style and the dictionary's
// first words.
VantroseSettings settingsOf(const QJsonObject& context, const QString& style);
// The per-application instructions of a synced settings copy; an entry that does not decode is
// left out, so one bad entry costs only its own application its style.
QList<AppInstruction> appInstructionsOf(const QJsonValue& synced);

}  // namespace RequestContext
