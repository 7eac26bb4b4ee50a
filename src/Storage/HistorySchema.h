#pragma once

#include "Models/DictationMetrics.h"
#include "Models/DictionaryEntry.h"
#include "Models/TranscriptionResult.h"

#include <QString>
#include <QStringList>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <span>

namespace SQLite {
class Database;
}

// The tables of the history database. Each table is one list of columns that says how the
// column is declared, how a row's value is written into it and how it is read back, so the
// CREATE, INSERT and SELECT statements and the reading of rows all come from the same place and
// a value cannot land in another column's place.
namespace HistorySchema {

template <typename Row, typename Loaded = Row>
struct Column {
    const char* name;
    const char* declaration;
    bool migrated;                                                           // added to older tables that lack it
    void (*write)(SQLite::Statement& statement, int index, const Row& row);  // none: the database fills it in
    void (*read)(const SQLite::Column& value, Loaded& into);                 // none: never read back
};

template <typename Row, typename Loaded = Row>
struct Table {
    const char* name;
    std::span<const Column<Row, Loaded>> columns;
};

// A history row as read back: the fields a record is made from, and the stamps it then gets.
struct LoadedRecord {
    TranscriptionResult::Fields fields;
    QString id;
    QString timestamp;
};

// One telemetry event; `payloadJson` is already serialised.
struct EventRow {
    QString traceID;
    QString sessionID;
    QString timestamp;
    QString event;
    QString appBundleID;
    QString fieldType;
    QByteArray payloadJson;
};

struct OutcomeRow {
    QString traceID;
    QString sessionID;
    QString timestamp;
    DictationOutcomeSnapshot snapshot;
};

// Rows the store never writes or reads itself.
struct NoRow {};

extern const Table<TranscriptionResult, LoadedRecord> history;
extern const Table<EventRow> events;
extern const Table<OutcomeRow> outcomes;
extern const Table<DictionaryEntry> dictionary;
extern const Table<NoRow> settings;

// "INSERT INTO t (written columns) VALUES (?, ...)", `verb` in place of INSERT.
template <typename Row, typename Loaded>
QString insertStatement(const Table<Row, Loaded>& table, const QString& verb = QStringLiteral("INSERT")) {
    QStringList names, marks;
    for (const auto& c : table.columns)
        if (c.write) {
            names << QLatin1String(c.name);
            marks << QStringLiteral("?");
        }
    return QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
        .arg(verb, QLatin1String(table.name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// Binds every written column of `row` in the order insertStatement() names them.
template <typename Row, typename Loaded>
void bindRow(SQLite::Statement& statement, const Table<Row, Loaded>& table, const Row& row) {
    int index = 0;
    for (const auto& c : table.columns)
        if (c.write) c.write(statement, ++index, row);
}

// "SELECT (read columns) FROM t" followed by `rest`.
template <typename Row, typename Loaded>
QString selectStatement(const Table<Row, Loaded>& table, const QString& rest) {
    QStringList names;
    for (const auto& c : table.columns)
        if (c.read) names << QLatin1String(c.name);
    return QStringLiteral("SELECT %1 FROM %2 %3")
        .arg(names.join(QStringLiteral(", ")), QLatin1String(table.name), rest);
}

// Reads the current row of a statement made by selectStatement(): each column where the table
// puts it.
template <typename Row, typename Loaded>
void readRow(const SQLite::Statement& statement, const Table<Row, Loaded>& table, Loaded& into) {
    int index = 0;
    for (const auto& c : table.columns)
        if (c.read) c.read(statement.getColumn(index++), into);
}

// Runs one statement; a failure is logged with SQLite's reason.
bool execute(SQLite::Database& db, const QString& sql);

// Why the opened file cannot hold the history at all, if so: it must be a readable SQLite
// database that nobody else has locked, and writable.
std::optional<QString> unusableReason(SQLite::Database& db);

// Whether every table the store uses has the columns its statements need, and no extra column
// that would refuse them (NOT NULL without a default). Before create() (`complete` false) a
// missing table, or a missing column that create() adds, is no problem.
std::optional<QString> problem(SQLite::Database& db, bool complete);

// Creates the missing tables and indexes and adds the migrated columns an older table lacks.
void create(SQLite::Database& db);

}  // namespace HistorySchema
