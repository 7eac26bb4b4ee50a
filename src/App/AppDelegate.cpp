#include "App/AppDelegate.h"

#include "App/AbstractShellUI.h"
#include "App/LogCategories.h"
#include "App/SingleInstance.h"
#include "App/UrlRedaction.h"
#include "Auth/AuthManager.h"
#include "Auth/LogCategories.h"
#include "Foundation/Logger.h"
#include "Foundation/MainThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

#include <QCoro/QCoroSignal>

namespace {
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
}  // namespace

AppDelegate::AppDelegate(Dependencies deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_auth(m_deps.authManager) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    m_pipeline = m_deps.makePipeline();
    VLOG_INFO(lcVantrose) << "Application launching...";
    Logger::rotateIfNeeded();
    // The sign-in callback arrives through the single-instance socket, connected by the entry point.
    m_ui = m_deps.makeUI(*this);
    m_ui->setupStatusItem();
    m_ui->setupPipelineObservers();

    if (m_auth->isAuthenticated())
        launchAfterAuth();
    else
        showRichOnboarding();

    // Only later changes count; a sign-out closes what carries the account and reopens onboarding
    // one event-loop turn afterwards, a sign-in opens it again.
    connect(m_auth, &AuthManager::isAuthenticatedChanged, this, [this](bool authenticated) {
        runOnMain(this, [this, authenticated] {
            if (m_terminated) return;
            m_pipeline->setAccountSignedIn(authenticated);
            if (!authenticated)
                showRichOnboarding();
            else if (!m_running && !m_ui->onboardingShown())
                // Signed in elsewhere than in the onboarding (the settings, with the onboarding
                // closed): no onboarding completes, so the start-up goes on from here.
                launchAfterAuth();
        });
    });

    if (m_deps.trackAppLaunched) m_deps.trackAppLaunched();
    VLOG_INFO(lcVantrose) << "Application launched successfully";
}

void AppDelegate::launchAfterAuth() {
    launchAfterAuthTask();  // runs to its end on the main thread; the start-up does not wait
}

QCoro::Task<> AppDelegate::launchAfterAuthTask() {
    QPointer<AppDelegate> self(this);
    const PermissionSnapshot granted = co_await m_deps.permissions->check();
    if (!self || m_terminated) co_return;
    VLOG_INFO(lcLaunchAfterAuth) << "AX=" << boolText(granted.accessibility) << " Mic=" << boolText(granted.microphone);
    if (!m_deps.permissions->accessibilityNotice().isEmpty())
        VLOG_INFO(lcLaunchAfterAuth) << "No accessibility bus — dictating without the focused field's text";
    if (!granted.allGranted()) {
        VLOG_INFO(lcLaunchAfterAuth) << "Permissions missing — showing onboarding then dashboard";
        showRichOnboarding();
        co_return;
    }
    VLOG_INFO(lcLaunchAfterAuth) << "All permissions granted — starting pipeline + dashboard";
    co_await ensurePipelineSetUp();
    if (!self || m_terminated) co_return;
    enterRunning();
}

void AppDelegate::showRichOnboarding() {
    if (m_terminated) return;
    QPointer<AppDelegate> self(this);
    m_ui->showRichOnboarding([self] {
        // Completion runs one main-queue turn later, outside the onboarding view's own handler.
        runOnMain(self, [self] {
            if (!self) return;
            self->m_ui->orderOutOnboarding();
            self->completeOnboarding();
        });
    });
}

QCoro::Task<> AppDelegate::completeOnboarding() {
    // The on-device recogniser needs no permission of its own here, so nothing is asked first.
    QPointer<AppDelegate> self(this);
    co_await ensurePipelineSetUp();
    if (!self || m_terminated) co_return;
    enterRunning();
}

QCoro::Task<> AppDelegate::ensurePipelineSetUp() {
    QPointer<AppDelegate> self(this);
    switch (m_setupState) {
    case SetupState::done: co_return;
    case SetupState::running: co_await qCoro(this, &AppDelegate::pipelineReady); co_return;
    case SetupState::notStarted: break;
    }
    m_setupState = SetupState::running;
    co_await m_pipeline->setup();
    if (!self) co_return;
    m_setupState = SetupState::done;
    Q_EMIT pipelineReady();
}

void AppDelegate::enterRunning() {
    if (m_deps.playStartupSound) m_deps.playStartupSound();
    m_ui->setupOverlayWindow();
    m_ui->showHubWindow();
    m_running = true;
    if (const std::optional<SingleInstance::Request::Kind> pending = std::exchange(m_pendingWindow, std::nullopt))
        showWindow(*pending);
}

void AppDelegate::applicationWillTerminate() {
    if (m_terminated) return;
    m_terminated = true;
    if (m_deps.flushAnalytics) m_deps.flushAnalytics();
    // No road gets another turn once the event loop has returned: what a dictation under way has
    // is kept now (a logout, a signal, Quit while the user speaks).
    if (m_pipeline) m_pipeline->keepDictationInProgress();
    if (m_pipeline) m_pipeline->teardown();
    // Only then the wait for the upload: the whole shut-down has a limit, and the dictation comes first.
    if (m_deps.awaitAnalytics) m_deps.awaitAnalytics();
    VLOG_INFO(lcVantrose) << "Application terminated";
}

void AppDelegate::handleInstanceMessage(const QString& message) {
    if (m_terminated) return;
    const std::optional<SingleInstance::Request> request = SingleInstance::parseRequest(message);
    if (!request) return;
    using Kind = SingleInstance::Request::Kind;
    switch (request->kind) {
    case Kind::url: handleURLEvent(request->argument); return;
    case Kind::quit:
        VLOG_INFO(lcVantrose) << "Quit asked for by another start";
        // As the menu's Quit: the orderly shut-down runs once the event loop has returned.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    case Kind::showHub:
    case Kind::showSettings:
    case Kind::showHistory: break;
    }
    // A second start: the desktop gives the focus to the window that comes forward for it.
    m_ui->setActivationToken(request->argument);
    // Before the first start-up completes the hub has nothing to show; onboarding comes forward
    // (signed out, shown again when it was closed), and the window asked for opens once the
    // program runs.
    if (!m_running) {
        if (request->kind != Kind::showHub) m_pendingWindow = request->kind;
        if (m_auth->isAuthenticated())
            m_ui->activate();
        else
            showSignIn();
        return;
    }
    showWindow(request->kind);
}

void AppDelegate::showWindow(SingleInstance::Request::Kind kind) {
    switch (kind) {
    case SingleInstance::Request::Kind::showSettings: m_ui->openSettings(); break;
    case SingleInstance::Request::Kind::showHistory: m_ui->openHistory(); break;
    default: m_ui->showHubWindow(); break;
    }
}

void AppDelegate::showSignIn() {
    if (!m_ui || m_terminated) return;
    if (m_ui->onboardingShown())
        m_ui->activate();
    else
        showRichOnboarding();
}

void AppDelegate::handleURLEvent(const QString& urlText) {
    const QUrl url(urlText.trimmed(), QUrl::StrictMode);
    if (urlText.trimmed().isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        VLOG_WARNING(lcAuth) << "Ignored a callback that is not a valid URL";
        return;
    }
    VLOG_INFO(lcAuth) << "Received URL callback: " << redactedURLForLog(url);
    m_auth->handleURL(url);
    if (m_ui) m_ui->activate();
}

void AppDelegate::toggleDictationAction() {
    const DictationStatus status = m_pipeline->status();
    if (status == DictationStatus::listening) {
        m_pipeline->stopDictation();
        return;
    }
    if (status != DictationStatus::idle) return;
    m_pipeline->startDictation();
    const QString dictation = m_pipeline->currentDictationID();
    if (dictation.isEmpty()) return;
    // The automatic stop belongs to this dictation only; a later one keeps running.
    QTimer::singleShot(m_autoStop, this, [this, dictation] {
        if (m_terminated || !m_pipeline) return;
        if (m_pipeline->status() == DictationStatus::listening && m_pipeline->currentDictationID() == dictation)
            m_pipeline->stopDictation();
    });
}

void AppDelegate::selectMic(const std::optional<QString>& uid) {
    m_pipeline->setMicDevice(uid);
    VantroseSettings settings = m_pipeline->settings();
    settings.selectedMicUID = uid;
    m_pipeline->setSettings(settings);
}

void AppDelegate::promptAccessibility() { m_deps.permissions->requestAccessibility(); }

QCoro::Task<bool> AppDelegate::checkAccessibility() { return m_deps.permissions->checkAccessibility(); }

QString AppDelegate::accessibilityNotice() { return m_deps.permissions->accessibilityNotice(); }

QString AppDelegate::inputNeeds() { return m_deps.permissions->inputNeeds(); }

QString AppDelegate::inputNotice() { return m_deps.permissions->inputNotice(); }

std::optional<QString> AppDelegate::pushToTalkTrigger() { return m_deps.permissions->pushToTalkTrigger(); }

bool AppDelegate::accessibilityGranted() { return m_deps.permissions->lastKnownAccessibility(); }
