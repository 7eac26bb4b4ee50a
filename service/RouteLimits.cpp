#include "RouteLimits.h"

#include "Foundation/StringShield.h"

#include <QUrl>

namespace RouteLimits {

QString authorizePath() {
    const QString path = QUrl(StringShield::googleAuthBase()).path();
    return path.isEmpty() ? QStringLiteral("/oauth/authorize") : path;
}

QHttpServerRequest::Method method(const RouteLimit& limit) {
    using Method = QHttpServerRequest::Method;
    if (limit.method == "POST") return Method::Post;
    if (limit.method == "PUT") return Method::Put;
    return Method::Get;
}

}  // namespace RouteLimits
