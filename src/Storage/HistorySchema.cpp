#include "Storage/HistorySchema.h"

#include "Foundation/Logger.h"
#include "Models/JsonCoding.h"
#include "Models/RawValue.h"
#include "Storage/HistoryStore.h"
#include "Storage/LogCategories.h"

#include <QJsonArray>
#include <QSet>
#include <QUuid>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cmath>

namespace HistorySchema {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// ---- writing a value ----

// NaN cannot be stored as a REAL (SQLite turns it into NULL), and infinities do not survive
// JSON; a measurement that went wrong is stored as NULL, or 0 where the column needs a value,
// so one bad number never costs the row.
void bindReal(SQLite::Statement& s, int index, double value) {
    if (std::isfinite(value))
        s.bind(index, value);
    else
        s.bind(index);
}

void bindRequiredReal(SQLite::Statement& s, int index, double value) {
    s.bind(index, std::isfinite(value) ? value : 0.0);
}

void bindOptionalReal(SQLite::Statement& s, int index, const std::optional<double>& value) {
    if (value)
        bindReal(s, index, *value);
    else
        s.bind(index);
}

void bindText(SQLite::Statement& s, int index, const QString& text) { s.bind(index, utf8(text)); }

void bindOptionalText(SQLite::Statement& s, int index, const std::optional<QString>& text) {
    if (text)
        bindText(s, index, *text);
    else
        s.bind(index);
}

void bindBool(SQLite::Statement& s, int index, bool value) { s.bind(index, value ? 1 : 0); }

void bindInt(SQLite::Statement& s, int index, std::int64_t value) { s.bind(index, static_cast<int64_t>(value)); }

void bindOptionalBlob(SQLite::Statement& s, int index, const std::optional<QByteArray>& bytes) {
    if (bytes)
        s.bind(index, bytes->constData(), static_cast<int>(bytes->size()));
    else
        s.bind(index);
}

// ---- reading a value ----

// NULL reads as the empty text.
QString text(const SQLite::Column& c) {
    if (c.isNull()) return {};
    return QString::fromUtf8(static_cast<const char*>(c.getBlob()), c.getBytes());
}

std::optional<QString> optionalText(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return text(c);
}

double real(const SQLite::Column& c) { return c.getDouble(); }

std::optional<double> optionalReal(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return real(c);
}

// True only for a stored 1.
bool flag(const SQLite::Column& c) { return c.getInt64() == 1; }

std::optional<QByteArray> optionalBlob(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return QByteArray(static_cast<const char*>(c.getBlob()), c.getBytes());
}

// ---- the tables ----

using R = TranscriptionResult;
using L = LoadedRecord;
using S = SQLite::Statement;
using V = SQLite::Column;

// In declaration order. The migrated columns are added to an older table in this order too.
// Not stored, and so empty on a reloaded record: micAcquisitionTimeMs, contextGatherTimeMs,
// ocrContext, formatterUsed, formattingDivergenceScore, hasRevertedAI. The persistence
// speechDurationS is the record's speechDuration measured once, and kept in speech_duration_s.
// The columns added last are NULL in rows written before them: such a row's record has no
// status, no tier and no application type, and a context token count of 0.
constexpr Column<R, L> kHistory[] = {
    {"id", "TEXT PRIMARY KEY", false,
     [](S& s, int i, const R& r) { bindText(s, i, r.id.toString(QUuid::WithoutBraces).toUpper()); },
     [](const V& v, L& l) { l.id = text(v); }},
    {"trace_id", "TEXT", true, [](S& s, int i, const R& r) { bindText(s, i, r.persistenceMetrics.traceID); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.traceID = text(v); }},
    {"session_id", "TEXT", true, [](S& s, int i, const R& r) { bindText(s, i, r.persistenceMetrics.sessionID); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.sessionID = text(v); }},
    {"asr_text", "TEXT NOT NULL", false, [](S& s, int i, const R& r) { bindText(s, i, r.rawText); },
     [](const V& v, L& l) { l.fields.rawText = text(v); }},
    {"formatted_text", "TEXT NOT NULL", false, [](S& s, int i, const R& r) { bindText(s, i, r.formattedText); },
     [](const V& v, L& l) { l.fields.formattedText = text(v); }},
    {"pasted_text", "TEXT NOT NULL", false, [](S& s, int i, const R& r) { bindText(s, i, r.pastedText); },
     [](const V& v, L& l) { l.fields.pastedText = text(v); }},
    {"transcript_command", "TEXT DEFAULT 'dictation'", true,
     [](S& s, int i, const R& r) { bindText(s, i, r.persistenceMetrics.transcriptCommand); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.transcriptCommand = text(v); }},
    {"duration", "REAL NOT NULL DEFAULT 0", false, [](S& s, int i, const R& r) { bindRequiredReal(s, i, r.duration); },
     [](const V& v, L& l) { l.fields.duration = real(v); }},
    {"speech_duration_s", "REAL DEFAULT 0", true, [](S& s, int i, const R& r) { bindReal(s, i, r.speechDuration); },
     [](const V& v, L& l) { l.fields.speechDuration = l.fields.persistenceMetrics.speechDurationS = real(v); }},
    {"recording_length_ms", "REAL DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindReal(s, i, r.persistenceMetrics.recordingLengthMs); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.recordingLengthMs = real(v); }},
    {"e2e_latency_ms", "REAL DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindReal(s, i, r.persistenceMetrics.e2eLatencyMs); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.e2eLatencyMs = real(v); }},
    {"client_network_latency_ms", "REAL", true,
     [](S& s, int i, const R& r) { bindOptionalReal(s, i, r.persistenceMetrics.clientNetworkLatencyMs); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.clientNetworkLatencyMs = optionalReal(v); }},
    // Recounted from the formatted text when the record is made again.
    {"num_words", "INTEGER NOT NULL DEFAULT 0", false, [](S& s, int i, const R& r) { bindInt(s, i, r.wordCount); },
     nullptr},
    {"average_log_prob", "REAL DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindReal(s, i, static_cast<double>(r.averageLogProb)); },
     [](const V& v, L& l) { l.fields.averageLogProb = static_cast<float>(real(v)); }},
    {"language", "TEXT NOT NULL DEFAULT 'en'", false, [](S& s, int i, const R& r) { bindText(s, i, r.language); },
     [](const V& v, L& l) { l.fields.language = text(v); }},
    {"detected_language", "TEXT DEFAULT 'en'", true,
     [](S& s, int i, const R& r) { bindText(s, i, r.detectedLanguage); },
     [](const V& v, L& l) { l.fields.detectedLanguage = text(v); }},
    {"timestamp", "TEXT NOT NULL", false,
     [](S& s, int i, const R& r) { bindText(s, i, HistoryStore::formatTimestamp(r.timestamp)); },
     [](const V& v, L& l) { l.timestamp = text(v); }},
    {"app_name", "TEXT NOT NULL DEFAULT ''", false, [](S& s, int i, const R& r) { bindText(s, i, r.appName); },
     [](const V& v, L& l) { l.fields.appName = text(v); }},
    {"app_bundle_id", "TEXT NOT NULL DEFAULT ''", false, [](S& s, int i, const R& r) { bindText(s, i, r.appBundleId); },
     [](const V& v, L& l) { l.fields.appBundleId = text(v); }},
    {"app_url", "TEXT", false, [](S& s, int i, const R& r) { bindOptionalText(s, i, r.appURL); },
     [](const V& v, L& l) { l.fields.appURL = optionalText(v); }},
    {"field_type", "TEXT DEFAULT 'unknown'", true,
     [](S& s, int i, const R& r) { bindText(s, i, r.persistenceMetrics.fieldType); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.fieldType = text(v); }},
    {"asr_time_ms", "REAL DEFAULT 0", false, [](S& s, int i, const R& r) { bindReal(s, i, r.asrTimeMs); },
     [](const V& v, L& l) { l.fields.asrTimeMs = real(v); }},
    {"format_time_ms", "REAL DEFAULT 0", false, [](S& s, int i, const R& r) { bindReal(s, i, r.formatTimeMs); },
     [](const V& v, L& l) { l.fields.formatTimeMs = real(v); }},
    {"insert_time_ms", "REAL DEFAULT 0", false, [](S& s, int i, const R& r) { bindReal(s, i, r.insertTimeMs); },
     [](const V& v, L& l) { l.fields.insertTimeMs = real(v); }},
    {"total_time_ms", "REAL DEFAULT 0", false, [](S& s, int i, const R& r) { bindReal(s, i, r.totalTimeMs); },
     [](const V& v, L& l) { l.fields.totalTimeMs = real(v); }},
    {"used_fallback_asr", "INTEGER DEFAULT 0", true, [](S& s, int i, const R& r) { bindBool(s, i, r.usedFallbackASR); },
     [](const V& v, L& l) { l.fields.usedFallbackASR = flag(v); }},
    {"used_fallback_formatting", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.usedFallbackFormatting); },
     [](const V& v, L& l) { l.fields.usedFallbackFormatting = flag(v); }},
    {"fallback_level", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindInt(s, i, r.persistenceMetrics.fallbackLevel); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.fallbackLevel = v.getInt64(); }},
    {"fallback_reason", "TEXT", true,
     [](S& s, int i, const R& r) { bindOptionalText(s, i, r.persistenceMetrics.fallbackReason); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.fallbackReason = optionalText(v); }},
    {"has_opus_chunks", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.hasOpusChunks); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.hasOpusChunks = flag(v); }},
    {"has_ax_text", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.hasAXText); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.hasAXText = flag(v); }},
    {"has_ax_html", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.hasAXHTML); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.hasAXHTML = flag(v); }},
    {"has_screenshot", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.hasScreenshot); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.hasScreenshot = flag(v); }},
    {"paste_success", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.pasteSuccess); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.pasteSuccess = flag(v); }},
    {"paste_time_ms", "REAL", true,
     [](S& s, int i, const R& r) { bindOptionalReal(s, i, r.persistenceMetrics.pasteTimeMs); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.pasteTimeMs = optionalReal(v); }},
    {"focused_control_changed", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.focusedControlChanged); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.focusedControlChanged = flag(v); }},
    {"has_privilege_issues", "INTEGER DEFAULT 0", true,
     [](S& s, int i, const R& r) { bindBool(s, i, r.persistenceMetrics.hasPrivilegeIssues); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.hasPrivilegeIssues = flag(v); }},
    {"screenshot", "BLOB", true, [](S& s, int i, const R& r) { bindOptionalBlob(s, i, r.screenshotData); },
     [](const V& v, L& l) { l.fields.screenshotData = optionalBlob(v); }},
    // NULL, or a breakdown that does not decode, reads as the empty breakdown.
    {"latency_metrics_json", "TEXT", true,
     [](S& s, int i, const R& r) { s.bind(i, JsonCoding::toBytes(r.latencyMetrics.toJson()).toStdString()); },
     [](const V& v, L& l) {
         if (v.isNull()) return;
         if (auto latency = JsonCoding::decode<DictationLatencyMetrics>(text(v).toUtf8()))
             l.fields.latencyMetrics = *latency;
     }},
    {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))", false, nullptr, nullptr},
    // A status the program does not know reads as none.
    {"status", "TEXT", true,
     [](S& s, int i, const R& r) {
         bindOptionalText(s, i, r.status ? std::optional(rawValue(*r.status)) : std::nullopt);
     },
     [](const V& v, L& l) { l.fields.status = fromRawValue<ResponseStatus>(text(v)); }},
    {"asr_tier_used", "TEXT", true, [](S& s, int i, const R& r) { bindText(s, i, r.asrTierUsed); },
     [](const V& v, L& l) { l.fields.asrTierUsed = text(v); }},
    {"app_type", "TEXT", true, [](S& s, int i, const R& r) { bindText(s, i, r.appType); },
     [](const V& v, L& l) { l.fields.appType = text(v); }},
    {"context_token_count", "INTEGER", true,
     [](S& s, int i, const R& r) { bindInt(s, i, r.persistenceMetrics.contextTokenCount); },
     [](const V& v, L& l) { l.fields.persistenceMetrics.contextTokenCount = v.getInt64(); }},
};

constexpr Column<EventRow> kEvents[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", false, nullptr, nullptr},
    {"trace_id", "TEXT NOT NULL", false, [](S& s, int i, const EventRow& e) { bindText(s, i, e.traceID); }, nullptr},
    {"session_id", "TEXT NOT NULL", false, [](S& s, int i, const EventRow& e) { bindText(s, i, e.sessionID); },
     nullptr},
    {"ts", "TEXT NOT NULL", false, [](S& s, int i, const EventRow& e) { bindText(s, i, e.timestamp); }, nullptr},
    {"event", "TEXT NOT NULL", false, [](S& s, int i, const EventRow& e) { bindText(s, i, e.event); }, nullptr},
    {"app_bundle_id", "TEXT DEFAULT ''", false, [](S& s, int i, const EventRow& e) { bindText(s, i, e.appBundleID); },
     nullptr},
    {"field_type", "TEXT DEFAULT 'unknown'", false, [](S& s, int i, const EventRow& e) { bindText(s, i, e.fieldType); },
     nullptr},
    {"payload_json", "TEXT NOT NULL", false,
     [](S& s, int i, const EventRow& e) { s.bind(i, e.payloadJson.toStdString()); }, nullptr},
};

using O = OutcomeRow;

constexpr Column<O> kOutcomes[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", false, nullptr, nullptr},
    {"trace_id", "TEXT NOT NULL", false, [](S& s, int i, const O& o) { bindText(s, i, o.traceID); }, nullptr},
    {"session_id", "TEXT NOT NULL", false, [](S& s, int i, const O& o) { bindText(s, i, o.sessionID); }, nullptr},
    {"snapshot_seconds", "INTEGER NOT NULL", false,
     [](S& s, int i, const O& o) { bindInt(s, i, o.snapshot.secondsAfterPaste); }, nullptr},
    {"ts", "TEXT NOT NULL", false, [](S& s, int i, const O& o) { bindText(s, i, o.timestamp); }, nullptr},
    {"initial_pasted_text_hash", "TEXT NOT NULL", false,
     [](S& s, int i, const O& o) { bindText(s, i, o.snapshot.initialPastedTextHash); }, nullptr},
    {"final_text_hash", "TEXT NOT NULL", false,
     [](S& s, int i, const O& o) { bindText(s, i, o.snapshot.finalTextHash); }, nullptr},
    {"char_edit_distance", "INTEGER NOT NULL", false,
     [](S& s, int i, const O& o) { bindInt(s, i, o.snapshot.charEditDistance); }, nullptr},
    {"word_edit_distance", "INTEGER NOT NULL", false,
     [](S& s, int i, const O& o) { bindInt(s, i, o.snapshot.wordEditDistance); }, nullptr},
    {"time_to_stable_text_ms", "REAL", false,
     [](S& s, int i, const O& o) { bindOptionalReal(s, i, o.snapshot.timeToStableTextMs); }, nullptr},
    {"manual_corrections_count", "INTEGER NOT NULL", false,
     [](S& s, int i, const O& o) { bindInt(s, i, o.snapshot.manualCorrectionsCount); }, nullptr},
    {"manual_rewrite_fraction", "REAL NOT NULL", false,
     [](S& s, int i, const O& o) { bindRequiredReal(s, i, o.snapshot.manualRewriteFraction); }, nullptr},
    {"accepted_without_edits", "INTEGER NOT NULL", false,
     [](S& s, int i, const O& o) { bindBool(s, i, o.snapshot.acceptedWithoutEdits); }, nullptr},
    {"payload_json", "TEXT NOT NULL", false,
     [](S& s, int i, const O& o) { s.bind(i, JsonCoding::toBytes(o.snapshot.toJson()).toStdString()); }, nullptr},
};

using D = DictionaryEntry;

constexpr Column<D> kDictionary[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", false, nullptr, nullptr},
    {"word", "TEXT NOT NULL UNIQUE", false, [](S& s, int i, const D& d) { bindText(s, i, d.word); },
     [](const V& v, D& d) { d.word = text(v); }},
    {"replacement", "TEXT", false, [](S& s, int i, const D& d) { bindOptionalText(s, i, d.replacement); },
     [](const V& v, D& d) { d.replacement = optionalText(v); }},
    {"is_snippet", "INTEGER NOT NULL DEFAULT 0", false, [](S& s, int i, const D& d) { bindBool(s, i, d.isSnippet); },
     [](const V& v, D& d) { d.isSnippet = flag(v); }},
    // Counted elsewhere; a word written anew starts again from 0.
    {"frequency_used", "INTEGER NOT NULL DEFAULT 0", false, nullptr,
     [](const V& v, D& d) { d.frequencyUsed = v.getInt(); }},
    // Every word the store writes is one the user added.
    {"is_manual", "INTEGER NOT NULL DEFAULT 1", false, [](S& s, int i, const D&) { bindBool(s, i, true); }, nullptr},
    {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))", false, nullptr, nullptr},
};

constexpr Column<NoRow> kSettings[] = {
    {"key", "TEXT PRIMARY KEY", false, nullptr, nullptr},
    {"value", "TEXT NOT NULL", false, nullptr, nullptr},
};

const char* const kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_history_timestamp ON history(timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_history_app ON history(app_bundle_id)",
    "CREATE INDEX IF NOT EXISTS idx_dictionary_word ON dictionary(word)",
};

template <typename Row, typename Loaded>
QString createStatement(const Table<Row, Loaded>& table) {
    QStringList columns;
    for (const auto& c : table.columns)
        columns << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.declaration));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(QLatin1String(table.name), columns.join(QStringLiteral(", ")));
}

bool columnExists(SQLite::Database& db, const QString& table, const QString& column) {
    try {
        SQLite::Statement info(db, utf8(QStringLiteral("PRAGMA table_info(") + table + ")"));
        while (info.executeStep()) {
            const SQLite::Column name = info.getColumn("name");
            if (!name.isNull() && text(name) == column) return true;
        }
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not read the columns of " << table << ": " << ex.what();
    }
    return false;
}

template <typename Row, typename Loaded>
void createWithMigrations(SQLite::Database& db, const Table<Row, Loaded>& table) {
    execute(db, createStatement(table));
    const QString name = QLatin1String(table.name);
    for (const auto& c : table.columns)
        if (c.migrated && !columnExists(db, name, QLatin1String(c.name)))
            execute(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(name, QLatin1String(c.name), QLatin1String(c.declaration)));
}

struct Expected {
    QString table;
    QStringList required;  // must be present: the columns the store writes or reads
    QStringList known;     // may be NOT NULL without a default: the store fills them
};

template <typename Row, typename Loaded>
Expected expected(const Table<Row, Loaded>& table, bool complete) {
    Expected e{QLatin1String(table.name), {}, {}};
    for (const auto& c : table.columns) {
        const QString name = QLatin1String(c.name);
        // The migrated ones only once the migrations have run.
        if ((c.write || c.read) && (complete || !c.migrated)) e.required << name;
        e.known << name;
    }
    return e;
}

}  // namespace

const Table<TranscriptionResult, LoadedRecord> history{"history", kHistory};
const Table<EventRow> events{"history_events", kEvents};
const Table<OutcomeRow> outcomes{"dictation_outcomes", kOutcomes};
const Table<DictionaryEntry> dictionary{"dictionary", kDictionary};
const Table<NoRow> settings{"settings", kSettings};

bool execute(SQLite::Database& db, const QString& sql) {
    if (db.tryExec(utf8(sql)) == SQLITE_OK) return true;
    const char* message = db.getErrorMsg();
    VLOG_WARNING(lcHistoryStore) << "SQL error: "
                                 << (message && *message ? QString::fromUtf8(message) : QStringLiteral("unknown"));
    return false;
}

std::optional<QString> unusableReason(SQLite::Database& db) {
    if (db.tryExec("SELECT count(*) FROM sqlite_master") != SQLITE_OK) return QString::fromUtf8(db.getErrorMsg());
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) return QStringLiteral("read-only");
    return std::nullopt;
}

std::optional<QString> problem(SQLite::Database& db, bool complete) {
    const Expected tables[] = {expected(history, complete), expected(events, complete), expected(outcomes, complete),
                               expected(dictionary, complete)};
    try {
        for (const Expected& e : tables) {
            QSet<QString> present;
            SQLite::Statement info(db, utf8(QStringLiteral("PRAGMA table_info(") + e.table + ")"));
            while (info.executeStep()) {
                const QString name = text(info.getColumn("name")).toLower();
                present.insert(name);
                const bool notNull = info.getColumn("notnull").getInt() != 0;
                const bool hasDefault = !info.getColumn("dflt_value").isNull();
                const bool primaryKey = info.getColumn("pk").getInt() != 0;
                if (notNull && !hasDefault && !primaryKey && !e.known.contains(name))
                    return QStringLiteral("%1.%2 must be filled but is unknown").arg(e.table, name);
            }
            if (present.isEmpty()) {
                if (complete) return QStringLiteral("table %1 is missing").arg(e.table);
                continue;
            }
            for (const QString& column : e.required)
                if (!present.contains(column)) return QStringLiteral("%1 has no column %2").arg(e.table, column);
        }
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    }
    return std::nullopt;
}

void create(SQLite::Database& db) {
    createWithMigrations(db, history);
    createWithMigrations(db, events);
    createWithMigrations(db, outcomes);
    createWithMigrations(db, dictionary);
    createWithMigrations(db, settings);
    for (const char* sql : kCreateIndexes) execute(db, QLatin1String(sql));
}

}  // namespace HistorySchema
