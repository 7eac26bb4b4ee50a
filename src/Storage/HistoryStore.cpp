#include "Storage/HistoryStore.h"

#include "Foundation/AppPaths.h"
#include "Foundation/Clock.h"
#include "Foundation/Logger.h"
#include "Foundation/MainThread.h"
#include "Foundation/PrivateFiles.h"
#include "Foundation/SerialQueue.h"
#include "Models/JsonCoding.h"
#include "Storage/HistorySchema.h"
#include "Storage/LogCategories.h"

#include <QFileInfo>
#include <QUuid>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a statement waits for another process's lock before it fails. initialize() runs
// while the main thread waits, so this stays short.
constexpr auto kBusyTimeout = std::chrono::milliseconds(750);

std::string utf8(const QString& text) { return text.toStdString(); }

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
    if (std::optional<QString> reason = HistorySchema::unusableReason(*m_db)) {
        VLOG_WARNING(lcHistoryStore) << QStringLiteral(
                                            "Cannot use the database at %1 (%2); this run's history is kept in memory")
                                            .arg(path, *reason);
        m_db.reset();
        return false;
    }
    // Checked before anything is written, so a file the store rejects is left exactly as it was,
    // and again once the tables are made, for a migration that could not run.
    std::optional<QString> problem = HistorySchema::problem(*m_db, false);
    if (!problem) {
        execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        HistorySchema::create(*m_db);
        problem = HistorySchema::problem(*m_db, true);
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

void HistoryStore::openInMemory() {
    try {
        m_db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                                  SQLite::OPEN_FULLMUTEX);
        m_inMemory = true;
        HistorySchema::create(*m_db);
    } catch (const std::exception& ex) {
        VLOG_WARNING(lcHistoryStore) << "Failed to open an in-memory database: " << QString::fromUtf8(ex.what());
        m_db.reset();
    }
}

bool HistoryStore::execute(const QString& sql) { return m_db && HistorySchema::execute(*m_db, sql); }

// ---- caches ----

void HistoryStore::loadRecentHistory() {
    if (!m_db) return;
    QList<TranscriptionResult> loaded;
    try {
        // Same-second rows come newest-written first: rowid breaks the tie.
        SQLite::Statement q(*m_db,
                            utf8(HistorySchema::selectStatement(
                                HistorySchema::history,
                                QStringLiteral("ORDER BY timestamp DESC, rowid DESC LIMIT %1").arg(maxCacheSize))));
        while (q.executeStep()) {
            HistorySchema::LoadedRecord row;
            HistorySchema::readRow(q, HistorySchema::history, row);
            TranscriptionResult result(std::move(row.fields));
            const QDateTime stamp = QDateTime::fromString(row.timestamp, Qt::ISODate);
            if (stamp.isValid()) result.timestamp = stamp;
            // A reloaded dictation keeps the identity it was saved with.
            const QUuid id = QUuid::fromString(row.id);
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
        SQLite::Statement q(
            *m_db, utf8(HistorySchema::selectStatement(HistorySchema::dictionary, QStringLiteral("ORDER BY word"))));
        while (q.executeStep()) {
            DictionaryEntry e;
            HistorySchema::readRow(q, HistorySchema::dictionary, e);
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
        SQLite::Statement q(*m_db, "SELECT COUNT(*) AS dictations, COALESCE(SUM(num_words), 0) AS words FROM history");
        if (q.executeStep()) {
            totals.dictations = q.getColumn("dictations").getInt64();
            totals.words = q.getColumn("words").getInt64();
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
        std::optional<SQLite::Statement> prepared;
        try {
            prepared.emplace(*m_db, utf8(HistorySchema::insertStatement(HistorySchema::history)));
        } catch (const std::exception& ex) {
            VLOG_WARNING(lcHistoryStore) << "save prepare failed — " << QString::fromUtf8(ex.what());
            return;
        }
        SQLite::Statement& s = *prepared;
        HistorySchema::bindRow(s, HistorySchema::history, r);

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
        SQLite::Statement s(*m_db, utf8(HistorySchema::insertStatement(HistorySchema::events)));
        HistorySchema::bindRow(
            s, HistorySchema::events,
            {traceID, sessionID, formatTimestamp(Clock::current().now()), event, appBundleID, fieldType, payloadJson});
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
        SQLite::Statement s(*m_db, utf8(HistorySchema::insertStatement(HistorySchema::outcomes)));
        HistorySchema::bindRow(s, HistorySchema::outcomes,
                               {traceID, sessionID, formatTimestamp(Clock::current().now()), o});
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
        SQLite::Statement s(*m_db, utf8(HistorySchema::insertStatement(HistorySchema::dictionary,
                                                                       QStringLiteral("INSERT OR REPLACE"))));
        HistorySchema::bindRow(s, HistorySchema::dictionary, DictionaryEntry{word, replacement, isSnippet, 0});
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
    for (const char* table : {HistorySchema::history.name, HistorySchema::events.name, HistorySchema::outcomes.name})
        execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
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
