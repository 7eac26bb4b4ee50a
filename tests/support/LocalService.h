#pragma once
// A local service in the calling process (a test's or a benchmark's), over a data folder of the
// caller's on a free port: the options every such service shares, and starting one. Only for
// targets that link the service.
#include "VantroseService.h"

#include "Foundation/Config.h"

#include <memory>

// A service over `dataDir` on any free port, with the build's client id and URL scheme, whose
// local account is `login`; the caller sets what its test varies.
inline ServiceOptions localServiceOptions(const QString& dataDir, const QString& login = QStringLiteral("ada")) {
    ServiceOptions options;
    options.dataDir = dataDir;
    options.port = 0;
    options.clientId = Config::googleClientID();
    options.urlScheme = Config::urlScheme();
    options.login = login;
    return options;
}

// The service, listening; null when it could not listen.
inline std::unique_ptr<VantroseService> startLocalService(const ServiceOptions& options) {
    auto service = std::make_unique<VantroseService>(options);
    if (service->listen() == 0) return nullptr;
    return service;
}
