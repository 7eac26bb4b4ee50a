#include "App/BrowserOpener.h"

#include "Foundation/PrivateFiles.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <utility>

namespace {
constexpr std::chrono::seconds kStartLimit(5);
}

bool openInBrowser(const QUrl& url, std::function<void()> failed, QObject* owner) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return QDesktopServices::openUrl(url);
    // A browser that is not running yet starts as xdg-open's child and would keep our owner-only
    // file mask for the rest of its life (its downloads, ...): it gets the user's own mask back.
    // xdg-open runs in the background of a shell that only reports its exit status: ending the
    // shell at quit leaves xdg-open and the browser running, and with no pipe to write into.
    const QString script = QStringLiteral("umask %1 && xdg-open \"$1\" & wait $!")
                               .arg(QString::number(PrivateFiles::userMask(), 8).rightJustified(4, QLatin1Char('0')));
    if (owner == nullptr) owner = QCoreApplication::instance();
    auto* shell = new QProcess(owner);
    // The owner going away kills the shell on its way out; that is no failure of the browser.
    QObject::connect(owner, &QObject::destroyed, shell, [shell] {
        QObject::disconnect(shell, &QProcess::finished, nullptr, nullptr);
        shell->kill();
        shell->waitForFinished(static_cast<int>(std::chrono::milliseconds(kStartLimit).count()));
    });
    shell->setStandardInputFile(QProcess::nullDevice());
    shell->setStandardOutputFile(QProcess::nullDevice());
    shell->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(shell, &QProcess::finished, shell,
                     [shell, failed = std::move(failed)](int exitCode, QProcess::ExitStatus status) {
                         shell->deleteLater();
                         if ((status != QProcess::NormalExit || exitCode != 0) && failed) failed();
                     });
    shell->start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), script, QStringLiteral("sh"), url.toString(QUrl::FullyEncoded)});
    if (shell->waitForStarted(static_cast<int>(std::chrono::milliseconds(kStartLimit).count()))) return true;
    shell->deleteLater();
    return false;
}
