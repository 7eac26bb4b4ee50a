#include "Storage/HistoryStore.h"

#include "Foundation/AppPaths.h"
#include "Foundation/Clock.h"
#include "Foundation/Logger.h"
#include "Foundation/MainThread.h"
#include "Foundation/PrivateFiles.h"
#include "Foundation/SerialQueue.h"
#include "Models/JsonCoding.h"
#include "Storage/LogCategories.h"

#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a statement waits for another process's lock before it fails. initialize() runs
// while the main thread waits, so this stays short.
constexpr auto kBusyTimeout = std::chrono::milliseconds(750);

const char* const kCreateEvents =
    "CREATE TABLE IF NOT EXISTS history_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "trace_id TEXT NOT NULL, "
    "session_id TEXT NOT NULL, "
    "ts TEXT NOT NULL, "
    "event TEXT NOT NULL, "
    "app_bundle_id TEXT DEFAULT '', "
    "field_type TEXT DEFAULT 'unknown', "
    "payload_json TEXT NOT NULL)";

const char* const kCreateOutcomes =
    "CREATE TABLE IF NOT EXISTS dictation_outcomes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "trace_id TEXT NOT NULL, "
    "session_id TEXT NOT NULL, "
    "snapshot_seconds INTEGER NOT NULL, "
    "ts TEXT NOT NULL, "
    "initial_pasted_text_hash TEXT NOT NULL, "
    "final_text_hash TEXT NOT NULL, "
    "char_edit_distance INTEGER NOT NULL, "
    "word_edit_distance INTEGER NOT NULL, "
    "time_to_stable_text_ms REAL, "
    "manual_corrections_count INTEGER NOT NULL, "
    "manual_rewrite_fraction REAL NOT NULL, "
    "accepted_without_edits INTEGER NOT NULL, "
    "payload_json TEXT NOT NULL)";

const char* const kCreateDictionary =
    "CREATE TABLE IF NOT EXISTS dictionary ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "word TEXT NOT NULL UNIQUE, "
    "replacement TEXT, "
    "is_snippet INTEGER NOT NULL DEFAULT 0, "
    "frequency_used INTEGER NOT NULL DEFAULT 0, "
    "is_manual INTEGER NOT NULL DEFAULT 1, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))";

const char* const kCreateSettings = "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

const char* const kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_history_timestamp ON history(timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_history_app ON history(app_bundle_id)",
    "CREATE INDEX IF NOT EXISTS idx_dictionary_word ON dictionary(word)",
};

// The columns each written table must have for the store's statements to work.
const char* const kEventColumns[] = {"trace_id",      "session_id", "ts",          "event",
                                     "app_bundle_id", "field_type", "payload_json"};
const char* const kOutcomeColumns[] = {"trace_id",
                                       "session_id",
                                       "snapshot_seconds",
                                       "ts",
                                       "initial_pasted_text_hash",
                                       "final_text_hash",
                                       "char_edit_distance",
                                       "word_edit_distance",
                                       "time_to_stable_text_ms",
                                       "manual_corrections_count",
                                       "manual_rewrite_fraction",
                                       "accepted_without_edits",
                                       "payload_json"};
const char* const kDictionaryColumns[] = {"word", "replacement", "is_snippet", "frequency_used", "is_manual"};

// Columns read back by loadRecentHistory(), in select order; the stored id comes last.
const char* const kRecentColumns[] = {"asr_text",
                                      "formatted_text",
                                      "pasted_text",
                                      "duration",
                                      "speech_duration_s",
                                      "language",
                                      "detected_language",
                                      "asr_time_ms",
                                      "format_time_ms",
                                      "insert_time_ms",
                                      "total_time_ms",
                                      "app_name",
                                      "app_bundle_id",
                                      "app_url",
                                      "field_type",
                                      "average_log_prob",
                                      "trace_id",
                                      "session_id",
                                      "transcript_command",
                                      "recording_length_ms",
                                      "e2e_latency_ms",
                                      "client_network_latency_ms",
                                      "fallback_level",
                                      "fallback_reason",
                                      "has_opus_chunks",
                                      "has_ax_text",
                                      "has_ax_html",
                                      "has_screenshot",
                                      "paste_success",
                                      "paste_time_ms",
                                      "focused_control_changed",
                                      "has_privilege_issues",
                                      "screenshot",
                                      "latency_metrics_json",
                                      "timestamp",
                                      "used_fallback_asr",
                                      "used_fallback_formatting",
                                      "id"};

std::string utf8(const QString& text) { return text.toStdString(); }

QString columnList(const char* const* names, std::size_t count) {
    QStringList list;
    for (std::size_t i = 0; i < count; ++i) list << QString::fromLatin1(names[i]);
    return list.join(QStringLiteral(", "));
}

QString placeholders(int count) {
    QStringList marks;
    for (int i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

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

void bindOptionalBlob(SQLite::Statement& s, int index, const std::optional<QByteArray>& bytes) {
    if (bytes)
        s.bind(index, bytes->constData(), static_cast<int>(bytes->size()));
    else
        s.bind(index);
}

// How save() stores one column of a dictation: binds its value at parameter `index`.
using ColumnBinder = void (*)(SQLite::Statement& statement, int index, const TranscriptionResult& record);

struct ColumnSpec {
    const char* name;
    const char* declaration;
    bool migrated;      // added to older tables that lack it
    ColumnBinder bind;  // none: the database fills it in
};

// The `history` table in declaration order, with what save() writes into each column: a value
// cannot land in another column's place.
constexpr ColumnSpec kHistoryColumns[] = {
    {"id", "TEXT PRIMARY KEY", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindText(s, i, r.id.toString(QUuid::WithoutBraces).toUpper());
     }},
    {"trace_id", "TEXT", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.persistenceMetrics.traceID); }},
    {"session_id", "TEXT", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.persistenceMetrics.sessionID); }},
    {"asr_text", "TEXT NOT NULL", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.rawText); }},
    {"formatted_text", "TEXT NOT NULL", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.formattedText); }},
    {"pasted_text", "TEXT NOT NULL", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.pastedText); }},
    {"transcript_command", "TEXT DEFAULT 'dictation'", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindText(s, i, r.persistenceMetrics.transcriptCommand);
     }},
    {"duration", "REAL NOT NULL DEFAULT 0", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindRequiredReal(s, i, r.duration); }},
    {"speech_duration_s", "REAL DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindReal(s, i, r.speechDuration); }},
    {"recording_length_ms", "REAL DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindReal(s, i, r.persistenceMetrics.recordingLengthMs);
     }},
    {"e2e_latency_ms", "REAL DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindReal(s, i, r.persistenceMetrics.e2eLatencyMs);
     }},
    {"client_network_latency_ms", "REAL", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindOptionalReal(s, i, r.persistenceMetrics.clientNetworkLatencyMs);
     }},
    {"num_words", "INTEGER NOT NULL DEFAULT 0", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { s.bind(i, static_cast<int64_t>(r.wordCount)); }},
    {"average_log_prob", "REAL DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindReal(s, i, static_cast<double>(r.averageLogProb));
     }},
    {"language", "TEXT NOT NULL DEFAULT 'en'", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.language); }},
    {"detected_language", "TEXT DEFAULT 'en'", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.detectedLanguage); }},
    {"timestamp", "TEXT NOT NULL", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindText(s, i, HistoryStore::formatTimestamp(r.timestamp));
     }},
    {"app_name", "TEXT NOT NULL DEFAULT ''", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.appName); }},
    {"app_bundle_id", "TEXT NOT NULL DEFAULT ''", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.appBundleId); }},
    {"app_url", "TEXT", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindOptionalText(s, i, r.appURL); }},
    {"field_type", "TEXT DEFAULT 'unknown'", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindText(s, i, r.persistenceMetrics.fieldType); }},
    {"asr_time_ms", "REAL DEFAULT 0", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindReal(s, i, r.asrTimeMs); }},
    {"format_time_ms", "REAL DEFAULT 0", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindReal(s, i, r.formatTimeMs); }},
    {"insert_time_ms", "REAL DEFAULT 0", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindReal(s, i, r.insertTimeMs); }},
    {"total_time_ms", "REAL DEFAULT 0", false,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindReal(s, i, r.totalTimeMs); }},
    {"used_fallback_asr", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindBool(s, i, r.usedFallbackASR); }},
    {"used_fallback_formatting", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindBool(s, i, r.usedFallbackFormatting); }},
    {"fallback_level", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         s.bind(i, static_cast<int64_t>(r.persistenceMetrics.fallbackLevel));
     }},
    {"fallback_reason", "TEXT", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindOptionalText(s, i, r.persistenceMetrics.fallbackReason);
     }},
    {"has_opus_chunks", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindBool(s, i, r.persistenceMetrics.hasOpusChunks);
     }},
    {"has_ax_text", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindBool(s, i, r.persistenceMetrics.hasAXText); }},
    {"has_ax_html", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindBool(s, i, r.persistenceMetrics.hasAXHTML); }},
    {"has_screenshot", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindBool(s, i, r.persistenceMetrics.hasScreenshot);
     }},
    {"paste_success", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindBool(s, i, r.persistenceMetrics.pasteSuccess);
     }},
    {"paste_time_ms", "REAL", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindOptionalReal(s, i, r.persistenceMetrics.pasteTimeMs);
     }},
    {"focused_control_changed", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindBool(s, i, r.persistenceMetrics.focusedControlChanged);
     }},
    {"has_privilege_issues", "INTEGER DEFAULT 0", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         bindBool(s, i, r.persistenceMetrics.hasPrivilegeIssues);
     }},
    {"screenshot", "BLOB", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) { bindOptionalBlob(s, i, r.screenshotData); }},
    {"latency_metrics_json", "TEXT", true,
     [](SQLite::Statement& s, int i, const TranscriptionResult& r) {
         s.bind(i, JsonCoding::toBytes(r.latencyMetrics.toJson()).toStdString());
     }},
    {"created_at", "TEXT NOT NULL DEFAULT (datetime('now'))", false, nullptr},
};

QString readText(const SQLite::Statement& s, int index) {
    const SQLite::Column c = s.getColumn(index);
    if (c.isNull()) return {};
    return QString::fromUtf8(static_cast<const char*>(c.getBlob()), c.getBytes());
}

std::optional<QString> readOptionalText(const SQLite::Statement& s, int index) {
    if (s.isColumnNull(index)) return std::nullopt;
    return readText(s, index);
}

double readReal(const SQLite::Statement& s, int index) { return s.getColumn(index).getDouble(); }

std::optional<double> readOptionalReal(const SQLite::Statement& s, int index) {
    if (s.isColumnNull(index)) return std::nullopt;
    return readReal(s, index);
}

bool readBool(const SQLite::Statement& s, int index) { return s.getColumn(index).getInt64() == 1; }

// Runs a write whose failure only costs that row; a refusal is logged with SQLite's reason.
bool runWrite(SQLite::Database& db, SQLite::Statement& statement, const QString& what) {
    if (statement.tryExecuteStep() == SQLITE_DONE) return true;
    VLOG_WARNING(lcHistoryStore) << "Could not " << what << ": " << db.getErrorMsg();
    return false;
}

}  // namespace

HistoryStore::HistoryStore(QObject* parent)
    : HistoryStore(AppPaths::dataDir() + QStringLiteral("/vantrose.sqlite"), parent) {}

HistoryStore::HistoryStore(QString dbPath, QObject* parent)
    : QObject(parent),
      m_dbPath(std::move(dbPath)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.vantrose.history-store"))) {
    // A failure shows up when the database is opened.
    PrivateFiles::makeFolder(QFileInfo(m_dbPath).absolutePath());
}

HistoryStore::~HistoryStore() {
    // Let submitted writes reach the disk; their main-thread follow-ups die with this object.
    m_queue.reset();
    m_db.reset();
}

QString HistoryStore::formatTimestamp(const QDateTime& time) { return time.toUTC().toString(Qt::ISODate); }

bool HistoryStore::isInMemory() const { return m_inMemory; }

void HistoryStore::flush() { m_queue->drain(); }

QList<DictionaryEntry> HistoryStore::dictionary() const {
    std::lock_guard lock(m_dictionaryMutex);
    return m_dictionary;
}

// ---- opening ----

void HistoryStore::initialize() {
    m_queue->sync([this] { openOnQueue(); });
}

void HistoryStore::openOnQueue() {
    if (!useDatabase(m_dbPath)) openInMemory();
    loadRecentHistory();
    loadDictionary();
    if (m_inMemory)
        VLOG_INFO(lcHistoryStore) << "Initialized in memory";
    else
        VLOG_INFO(lcHistoryStore) << "Initialized at " << m_dbPath;
}

bool HistoryStore::useDatabase(const QString& path) {
    // Every dictation is in here: the file is the user's alone before SQLite opens it, and SQLite
    // gives its journal and shared-memory files the database's own mode.
    const QByteArray native = QFile::encodeName(path);
    if (const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        fd >= 0)
        ::close(fd);
    try {
        m_db = std::make_unique<SQLite::Database>(utf8(path),
                                                  SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
                                                  static_cast<int>(kBusyTimeout.count()));
    } catch (const std::exception&) {
        VLOG_WARNING(lcHistoryStore) << "Failed to open database at " << path;
        m_db.reset();
        return false;
    }
    if (std::optional<QString> reason = unusableReason()) {
        VLOG_WARNING(lcHistoryStore) << QStringLiteral(
                                            "Cannot use the database at %1 (%2); this run's history is kept in memory")
                                            .arg(path, *reason);
        m_db.reset();
        return false;
    }
    // Checked before anything is written, so a file the store rejects is left exactly as it was,
    // and again once the tables are made, for a migration that could not run.
    std::optional<QString> problem = schemaProblem(false);
    if (!problem) {
        execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        createTables();
        problem = schemaProblem(true);
    }
    if (problem) {
        VLOG_WARNING(lcHistoryStore)
            << QStringLiteral("The database at %1 has an unexpected layout (%2); this run's history is kept in memory")
                   .arg(path, *problem);
        m_db.reset();
        return false;
    }
    return true;
}

// Whether the opened file can hold the history at all: it must be a readable SQLite database
// that nobody else has locked, and writable.
std::optional<QString> HistoryStore::unusableReason() {
    if (m_db->tryExec("SELECT count(*) FROM sqlite_master") != SQLITE_OK) return QString::fromUtf8(m_db->getErrorMsg());
    if (sqlite3_db_readonly(m_db->getHandle(), "main") == 1) return QStringLiteral("read-only");
    return std::nullopt;
}

// Whether every table the store writes has the columns its statements need, and no extra column
// that would refuse those statements (NOT NULL without a default). Before the tables are made
// (`complete` false) a missing table, or a missing column that migration adds, is no problem.
std::optional<QString> HistoryStore::schemaProblem(bool complete) {
    struct Expected {
        const char* table;
        QStringList required;  // must be present
        QStringList known;     // may be NOT NULL without a default: the store fills them
    };
    auto names = [](const char* const* list, std::size_t count) {
        QStringList out;
        for (std::size_t i = 0; i < count; ++i) out << QString::fromLatin1(list[i]);
        return out;
    };
    QStringList historyRequired, historyKnown;
    // The columns the store writes; the migrated ones only once the migrations have run.
    for (const ColumnSpec& c : kHistoryColumns)
        if (c.bind && (complete || !c.migrated)) historyRequired << QString::fromLatin1(c.name);
    for (const ColumnSpec& c : kHistoryColumns) historyKnown << QString::fromLatin1(c.name);
    const QStringList events = names(kEventColumns, std::size(kEventColumns));
    const QStringList outcomes = names(kOutcomeColumns, std::size(kOutcomeColumns));
    const QStringList dictionary = names(kDictionaryColumns, std::size(kDictionaryColumns));
    const Expected expected[] = {
        {"history", historyRequired, historyKnown},
        {"history_events", events, events},
        {"dictation_outcomes", outcomes, outcomes},
        {"dictionary", dictionary, dictionary},
    };
    try {
        for (const Expected& e : expected) {
            QSet<QString> present;
            SQLite::Statement info(*m_db, std::string("PRAGMA table_info(") + e.table + ")");
            while (info.executeStep()) {
                const QString name = readText(info, 1).toLower();
                present.insert(name);
                const bool notNull = info.getColumn(3).getInt() != 0;
                const bool hasDefault = !info.isColumnNull(4);
                const bool primaryKey = info.getColumn(5).getInt() != 0;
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

void HistoryStore::openInMemory() {
    try {
        m_db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                                  SQLite::OPEN_FULLMUTEX);
        m_inMemory = true;
        createTables();
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Failed to open an in-memory database: " << QString::fromUtf8(ex.what());
        m_db.reset();
    }
}

bool HistoryStore::execute(const QString& sql) {
    if (!m_db) return false;
    if (m_db->tryExec(utf8(sql)) == SQLITE_OK) return true;
    const char* message = m_db->getErrorMsg();
    VLOG_WARNING(lcHistoryStore) << "SQL error: "
                                 << (message && *message ? QString::fromUtf8(message) : QStringLiteral("unknown"));
    return false;
}

void HistoryStore::createTables() {
    QStringList columns;
    for (const ColumnSpec& c : kHistoryColumns)
        columns << QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.declaration));
    execute(QStringLiteral("CREATE TABLE IF NOT EXISTS history (") + columns.join(QStringLiteral(", ")) + ")");
    for (const ColumnSpec& c : kHistoryColumns)
        if (c.migrated)
            addColumnIfNeeded(QStringLiteral("history"), QLatin1String(c.name), QLatin1String(c.declaration));
    for (const char* sql : {kCreateEvents, kCreateOutcomes, kCreateDictionary, kCreateSettings})
        execute(QLatin1String(sql));
    for (const char* sql : kCreateIndexes) execute(QLatin1String(sql));
}

void HistoryStore::addColumnIfNeeded(const QString& table, const QString& column, const QString& definition) {
    if (!columnExists(table, column))
        execute(QStringLiteral("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition);
}

bool HistoryStore::columnExists(const QString& table, const QString& column) {
    if (!m_db) return false;
    try {
        SQLite::Statement info(*m_db, utf8(QStringLiteral("PRAGMA table_info(") + table + ")"));
        while (info.executeStep()) {
            if (info.isColumnNull(1)) continue;
            if (readText(info, 1) == column) return true;
        }
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not read the columns of " << table << ": " << ex.what();
    }
    return false;
}

// ---- caches ----

void HistoryStore::loadRecentHistory() {
    if (!m_db) return;
    QList<TranscriptionResult> loaded;
    try {
        // Same-second rows come newest-written first: rowid breaks the tie.
        SQLite::Statement q(*m_db,
                            utf8(QStringLiteral("SELECT %1 FROM history ORDER BY timestamp DESC, rowid DESC LIMIT %2")
                                     .arg(columnList(kRecentColumns, std::size(kRecentColumns)))
                                     .arg(maxCacheSize)));
        while (q.executeStep()) {
            TranscriptionResult::Fields f;
            f.rawText = readText(q, 0);
            f.formattedText = readText(q, 1);
            f.pastedText = readText(q, 2);
            f.duration = readReal(q, 3);
            f.speechDuration = readReal(q, 4);
            f.language = readText(q, 5);
            f.detectedLanguage = readText(q, 6);
            f.asrTimeMs = readReal(q, 7);
            f.formatTimeMs = readReal(q, 8);
            f.insertTimeMs = readReal(q, 9);
            f.totalTimeMs = readReal(q, 10);
            f.appName = readText(q, 11);
            f.appBundleId = readText(q, 12);
            f.appURL = readOptionalText(q, 13);
            f.appType = readText(q, 14);
            f.averageLogProb = static_cast<float>(readReal(q, 15));

            DictationPersistenceMetrics& p = f.persistenceMetrics;
            p.traceID = readText(q, 16);
            p.sessionID = readText(q, 17);
            p.transcriptCommand = readText(q, 18);
            p.speechDurationS = f.speechDuration;
            p.recordingLengthMs = readReal(q, 19);
            p.e2eLatencyMs = readReal(q, 20);
            p.clientNetworkLatencyMs = readOptionalReal(q, 21);
            p.fallbackLevel = q.getColumn(22).getInt64();
            p.fallbackReason = readOptionalText(q, 23);
            p.hasOpusChunks = readBool(q, 24);
            p.hasAXText = readBool(q, 25);
            p.hasAXHTML = readBool(q, 26);
            p.hasScreenshot = readBool(q, 27);
            p.pasteSuccess = readBool(q, 28);
            p.pasteTimeMs = readOptionalReal(q, 29);
            p.focusedControlChanged = readBool(q, 30);
            p.hasPrivilegeIssues = readBool(q, 31);
            p.contextTokenCount = 0;
            p.fieldType = f.appType;

            if (!q.isColumnNull(32)) {
                const SQLite::Column blob = q.getColumn(32);
                f.screenshotData = QByteArray(static_cast<const char*>(blob.getBlob()), blob.getBytes());
            }
            if (!q.isColumnNull(33)) {
                if (auto latency = JsonCoding::decode<DictationLatencyMetrics>(readText(q, 33).toUtf8()))
                    f.latencyMetrics = *latency;
            }
            f.usedFallbackASR = readBool(q, 35);
            f.usedFallbackFormatting = readBool(q, 36);
            f.status = ResponseStatus::formatted;
            f.asrTierUsed = QStringLiteral("primary");

            TranscriptionResult result(std::move(f));
            const QDateTime stamp = QDateTime::fromString(readText(q, 34), Qt::ISODate);
            if (stamp.isValid()) result.timestamp = stamp;
            // A reloaded dictation keeps the identity it was saved with.
            const QUuid id = QUuid::fromString(readText(q, 37));
            if (!id.isNull()) result.id = id;
            loaded.append(std::move(result));
        }
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not load the history: " << ex.what();
        return;  // the cache stays as it is
    }
    m_recentHistory = std::move(loaded);
    VLOG_INFO(lcHistoryStore) << QStringLiteral("Loaded %1 history entries").arg(m_recentHistory.size());
}

void HistoryStore::loadDictionary() {
    if (!m_db) return;
    QList<DictionaryEntry> entries;
    try {
        SQLite::Statement q(*m_db,
                            "SELECT word, replacement, is_snippet, frequency_used FROM dictionary ORDER BY word");
        while (q.executeStep()) {
            DictionaryEntry e;
            e.word = readText(q, 0);
            e.replacement = readOptionalText(q, 1);
            e.isSnippet = readBool(q, 2);
            e.frequencyUsed = q.getColumn(3).getInt();
            entries.append(std::move(e));
        }
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not load the dictionary: " << ex.what();
        return;
    }
    std::lock_guard lock(m_dictionaryMutex);
    m_dictionary = std::move(entries);
}

HistoryStore::Totals HistoryStore::loadTotals() const {
    Totals totals;
    if (!m_db) return totals;
    try {
        SQLite::Statement q(*m_db, "SELECT COUNT(*), COALESCE(SUM(num_words), 0) FROM history");
        if (q.executeStep()) {
            totals.dictations = q.getColumn(0).getInt64();
            totals.words = q.getColumn(1).getInt64();
        }
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not count the dictations: " << ex.what();
        return {};
    }
    return totals;
}

// ---- writes ----

void HistoryStore::save(const TranscriptionResult& result) {
    m_queue->async([this, result] { saveOnQueue(result); });
}

void HistoryStore::saveOnQueue(const TranscriptionResult& r) {
    if (!m_db) {
        VLOG_WARNING(lcHistoryStore) << "save failed — database not initialized";
        return;
    }
    const QString id = r.id.toString(QUuid::WithoutBraces).toUpper();
    try {
        QStringList names;
        for (const ColumnSpec& c : kHistoryColumns)
            if (c.bind) names << QLatin1String(c.name);
        std::optional<SQLite::Statement> prepared;
        try {
            prepared.emplace(*m_db, utf8(QStringLiteral("INSERT INTO history (%1) VALUES (%2)")
                                             .arg(names.join(QStringLiteral(", ")), placeholders(int(names.size())))));
        } catch (const std::exception& ex) {
            VLOG_WARNING(lcHistoryStore) << "save prepare failed — " << QString::fromUtf8(ex.what());
            return;
        }
        SQLite::Statement& s = *prepared;
        int index = 0;
        for (const ColumnSpec& c : kHistoryColumns)
            if (c.bind) c.bind(s, ++index, r);

        if (s.tryExecuteStep() != SQLITE_DONE) {
            VLOG_WARNING(lcHistoryStore) << "save step failed — " << QString::fromUtf8(m_db->getErrorMsg());
            return;
        }
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "save step failed — " << QString::fromUtf8(ex.what());
        return;
    }
    VLOG_INFO(lcHistoryStore) << QStringLiteral("saved entry %1 — %2 words").arg(id.left(8)).arg(r.wordCount);
    postCacheChange(r);
}

void HistoryStore::saveEvent(const QString& traceID, const QString& sessionID, const QString& event,
                             const QString& appBundleID, const QString& fieldType, const QVariantMap& payload) {
    // Serialised now, so a caller changing its own data later cannot change the row. The
    // metrics log's sanitiser turns numbers that are not finite into null, as in that log.
    // Dates, byte arrays and the like have no JSON form; such a payload is not stored.
    const std::optional<QJsonValue> json = JsonCoding::fromVariant(payload, JsonCoding::VariantRule::lenient);
    if (!json || !json->isObject()) return;
    QByteArray bytes = JsonCoding::toBytes(json->toObject());
    m_queue->async([=, this] { saveEventOnQueue(traceID, sessionID, event, appBundleID, fieldType, bytes); });
}

void HistoryStore::saveEventOnQueue(const QString& traceID, const QString& sessionID, const QString& event,
                                    const QString& appBundleID, const QString& fieldType,
                                    const QByteArray& payloadJson) {
    if (!m_db) return;
    try {
        SQLite::Statement s(*m_db,
                            "INSERT INTO history_events (trace_id, session_id, ts, event, app_bundle_id, "
                            "field_type, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?)");
        bindText(s, 1, traceID);
        bindText(s, 2, sessionID);
        bindText(s, 3, formatTimestamp(Clock::current().now()));
        bindText(s, 4, event);
        bindText(s, 5, appBundleID);
        bindText(s, 6, fieldType);
        s.bind(7, payloadJson.toStdString());
        runWrite(*m_db, s, QStringLiteral("save the event ") + event);
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not save the event " << event << ": " << ex.what();
    }
}

void HistoryStore::saveOutcomeSnapshot(const QString& traceID, const QString& sessionID,
                                       const DictationOutcomeSnapshot& snapshot) {
    m_queue->async([=, this] { saveOutcomeSnapshotOnQueue(traceID, sessionID, snapshot); });
}

void HistoryStore::saveOutcomeSnapshotOnQueue(const QString& traceID, const QString& sessionID,
                                              const DictationOutcomeSnapshot& o) {
    if (!m_db) return;
    try {
        SQLite::Statement s(*m_db, utf8(QStringLiteral("INSERT INTO dictation_outcomes (%1) VALUES (%2)")
                                            .arg(columnList(kOutcomeColumns, std::size(kOutcomeColumns)),
                                                 placeholders(static_cast<int>(std::size(kOutcomeColumns))))));
        bindText(s, 1, traceID);
        bindText(s, 2, sessionID);
        s.bind(3, static_cast<int64_t>(o.secondsAfterPaste));
        bindText(s, 4, formatTimestamp(Clock::current().now()));
        bindText(s, 5, o.initialPastedTextHash);
        bindText(s, 6, o.finalTextHash);
        s.bind(7, static_cast<int64_t>(o.charEditDistance));
        s.bind(8, static_cast<int64_t>(o.wordEditDistance));
        bindOptionalReal(s, 9, o.timeToStableTextMs);
        s.bind(10, static_cast<int64_t>(o.manualCorrectionsCount));
        bindRequiredReal(s, 11, o.manualRewriteFraction);
        bindBool(s, 12, o.acceptedWithoutEdits);
        s.bind(13, JsonCoding::toBytes(o.toJson()).toStdString());
        runWrite(*m_db, s, QStringLiteral("save the outcome of ") + traceID);
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not save the outcome of " << traceID << ": " << ex.what();
    }
}

void HistoryStore::addWord(const QString& word, const std::optional<QString>& replacement, bool isSnippet) {
    m_queue->async([=, this] { addWordOnQueue(word, replacement, isSnippet); });
}

void HistoryStore::addWordOnQueue(const QString& word, const std::optional<QString>& replacement, bool isSnippet) {
    if (!m_db) return;
    try {
        SQLite::Statement s(*m_db,
                            "INSERT OR REPLACE INTO dictionary (word, replacement, is_snippet, is_manual) "
                            "VALUES (?, ?, ?, 1)");
        bindText(s, 1, word);
        bindOptionalText(s, 2, replacement);
        bindBool(s, 3, isSnippet);
        if (!runWrite(*m_db, s, QStringLiteral("add a word to the dictionary"))) return;
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Could not add a word to the dictionary: " << ex.what();
        return;
    }
    loadDictionary();
}

void HistoryStore::clearAll() {
    m_queue->async([this] { clearAllOnQueue(); });
}

void HistoryStore::clearAllOnQueue() {
    execute(QStringLiteral("DELETE FROM history"));
    execute(QStringLiteral("DELETE FROM history_events"));
    execute(QStringLiteral("DELETE FROM dictation_outcomes"));
    postCacheChange(std::nullopt);
}

void HistoryStore::postCacheChange(std::optional<TranscriptionResult> saved) {
    runOnMain(this, [this, saved = std::move(saved)]() mutable { applyCacheChange(std::move(saved)); });
}

void HistoryStore::applyCacheChange(std::optional<TranscriptionResult> change) {
    if (!change) {
        m_recentHistory.clear();
        return;
    }
    m_recentHistory.prepend(std::move(*change));
    while (m_recentHistory.size() > maxCacheSize) m_recentHistory.removeLast();
}
