#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Hands a URL to the user's default browser through xdg-open. True when xdg-open started;
// `failed` runs later, on the calling thread, when xdg-open ends with an error (no browser
// installed, none that takes the URL). A browser already running or left open is never waited
// for: the watch over xdg-open ends with `owner` (the application by default), and that leaves
// the browser and xdg-open running and reports no failure.
bool openInBrowser(const QUrl& url, std::function<void()> failed, QObject* owner = nullptr);
