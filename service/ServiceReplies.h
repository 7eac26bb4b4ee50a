#pragma once

#include <QHttpServerResponse>
#include <QJsonObject>
#include <QString>

#include <optional>

class QHttpServerRequest;

// What every route of the service answers with, and how it reads a JSON body.
namespace ServiceReplies {

// How a route answers when the database fails it: 507 when the disk is full, 503 with
// Retry-After while another process holds the database, 500 otherwise.
struct StorageFault {
    QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::InternalServerError;
    QString detail;
    int retryAfterSeconds = 0;  // 0: no Retry-After
};
// The fault for one of SQLite's (extended) result codes.
StorageFault storageFault(int sqliteResultCode);
QHttpServerResponse storageFaultReply(const StorageFault& fault);

// An "Authorization" header value checked against the store: the account of a live session; no
// account when the bearer is missing, malformed, forged, expired or revoked; or the fault when
// the database could not tell, answered as such (the request is neither signed in nor out).
struct CheckedBearer {
    std::optional<QString> account;
    std::optional<StorageFault> fault;
};

// The default cap of a JSON request body.
inline constexpr qsizetype kMaxJsonBody = 1 << 20;

// A JSON error the program reads: {"detail": ...} with the status.
QHttpServerResponse errorReply(QHttpServerResponse::StatusCode status, const QString& detail);

// The request's body as a JSON object; otherwise nothing, and `error` holds the reply: 413 with
// `tooLargeDetail` over `maxBytes`, 400 when the body is not a JSON object.
std::optional<QJsonObject> jsonObjectBody(const QHttpServerRequest& request, QHttpServerResponse* error,
                                          qsizetype maxBytes = kMaxJsonBody,
                                          const QString& tooLargeDetail = QStringLiteral("request body too large"));

}  // namespace ServiceReplies
