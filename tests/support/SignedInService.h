#pragma once
// A local service in the calling process (a benchmark's or a service test's), over a data folder
// of its own on a free port, and an access token of its local account obtained through the
// consent page, the way the program signs in. Only for targets that link the service.
#include "Auth/AuthManager.h"
#include "Foundation/UserDefaults.h"
#include "support/ConsentBrowser.h"
#include "support/LocalService.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>

struct SignedInService {
    QTemporaryDir dataDir;
    std::unique_ptr<VantroseService> service;
    QString accessToken;

    // `recognisers`: how many recognisers stay loaded between dictations.
    bool start(int recognisers = 1) {
        ServiceOptions options = localServiceOptions(dataDir.path(), QStringLiteral("bench"));
        options.speech.ollamaBase.clear();  // formatting by rule: the texts are the recogniser's
        options.speech.maxIdleEngines = recognisers;
        service = startLocalService(options);
        if (!service) return false;
        return signIn(service->baseUrl(), service->port());
    }

    bool signIn(const QString& base, int port) {
        UserDefaults::shared().setValue("cloudServerURL", base);
        AuthManager::installAsTokenSource();
        QList<QUrl> opened;
        AuthManager::setURLOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });
        AuthManager& auth = AuthManager::shared();
        auth.signInWithGoogle();
        AuthManager::setURLOpener({});
        if (opened.isEmpty()) return false;
        QString error;
        const QUrl callback = acceptConsent(opened.first(), &error, port);
        if (!callback.isValid()) return false;
        auth.handleURL(callback);
        if (!waitUntil([&] { return auth.isAuthenticated() && !auth.isLoading(); },
                       testDeadline(std::chrono::seconds(20))))
            return false;
        accessToken = UserDefaults::shared().string(AuthManager::accessTokenKey);
        return !accessToken.isEmpty();
    }
};
