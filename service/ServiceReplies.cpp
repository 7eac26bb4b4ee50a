#include "ServiceReplies.h"

#include <QHttpServerRequest>
#include <QJsonDocument>

#include <sqlite3.h>

namespace ServiceReplies {

QHttpServerResponse errorReply(QHttpServerResponse::StatusCode status, const QString& detail) {
    return QHttpServerResponse(QJsonObject{{"detail", detail}}, status);
}

StorageFault storageFault(int sqliteResultCode) {
    using StatusCode = QHttpServerResponse::StatusCode;
    switch (sqliteResultCode & 0xff) {
    case SQLITE_FULL: return {StatusCode::InsufficientStorage, QStringLiteral("The disk is full; nothing was stored")};
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return {StatusCode::ServiceUnavailable, QStringLiteral("The database is busy; try again"), 2};
    default: return {StatusCode::InternalServerError, QStringLiteral("The database failed")};
    }
}

QHttpServerResponse storageFaultReply(const StorageFault& fault) {
    QHttpServerResponse reply = errorReply(fault.status, fault.detail);
    if (fault.retryAfterSeconds > 0) reply.setHeader("Retry-After", QByteArray::number(fault.retryAfterSeconds));
    return reply;
}

std::optional<QJsonObject> jsonObjectBody(const QHttpServerRequest& request, QHttpServerResponse* error,
                                          qsizetype maxBytes, const QString& tooLargeDetail) {
    if (request.body().size() > maxBytes) {
        *error = errorReply(QHttpServerResponse::StatusCode::PayloadTooLarge, tooLargeDetail);
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(request.body());
    if (!doc.isObject()) {
        *error = errorReply(QHttpServerResponse::StatusCode::BadRequest, QStringLiteral("body is not a JSON object"));
        return std::nullopt;
    }
    return doc.object();
}

}  // namespace ServiceReplies
