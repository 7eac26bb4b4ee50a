#pragma once
// A local service in the calling process (a test's or a benchmark's), over a data folder of the
// caller's on a free port: the options every such service shares, and starting one. Only for
// targets that link the service.
#include "RouteLimits.h"
#include "VantroseService.h"

#include "Foundation/Config.h"
#include "Foundation/StringShield.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

// The recogniser's time limits guard against a decoder that never ends; a case that is not about
// them gets them scaled like every wait, since a busy machine or a sanitizer build decodes slowly.
inline void scaleRecogniserLimits(SpeechServiceOptions& speech) {
    const double scale = testTimeScale();
    speech.batchDeadlineBase = std::chrono::duration_cast<std::chrono::milliseconds>(speech.batchDeadlineBase * scale);
    speech.batchDeadlinePerAudioSecond *= scale;
    speech.reconnectWait = std::chrono::duration_cast<std::chrono::milliseconds>(speech.reconnectWait * scale);
}

// A service over `dataDir` on any free port, with the build's client id and URL scheme, whose
// local account is `login`; the caller sets what its test varies.
inline ServiceOptions localServiceOptions(const QString& dataDir, const QString& login = QStringLiteral("ada")) {
    ServiceOptions options;
    options.dataDir = dataDir;
    options.port = 0;
    options.clientId = Config::googleClientID();
    options.urlScheme = Config::urlScheme();
    options.login = login;
    scaleRecogniserLimits(options.speech);
    // A model server a case starts answers; on a busy machine it may do so late.
    options.speech.ollamaRequestTimeout = testDeadline(OllamaLLMFormatter::kRequestTimeout);
    return options;
}

// The service, listening; null when it could not listen.
inline std::unique_ptr<VantroseService> startLocalService(const ServiceOptions& options) {
    auto service = std::make_unique<VantroseService>(options);
    if (service->listen() == 0) return nullptr;
    return service;
}

// The consent page's address for a sign-in whose code verifier is `verifier`, as the program
// opens it in the browser.
inline QUrl localConsentPage(const VantroseService& service, const QString& verifier) {
    QUrlQuery query;
    query.addQueryItem("client_id", Config::googleClientID());
    query.addQueryItem("redirect_uri", service.baseUrl() + StringShield::pathAuthCallback());
    query.addQueryItem("response_type", "code");
    query.addQueryItem("code_challenge_method", "S256");
    query.addQueryItem(
        "code_challenge",
        QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    QUrl page(service.baseUrl() + RouteLimits::authorizePath());
    page.setQuery(query);
    return page;
}
