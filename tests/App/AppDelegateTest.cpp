#include "App/AppDelegate.h"
#include "App/SingleInstance.h"
#include "Auth/AuthManager.h"
#include "Core/Cloud/NetworkSession.h"
#include "Foundation/UserDefaults.h"

#include "App/ShellFakes.h"
#include "support/LogText.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// A delegate over fakes, with the account object signed in or not.
class AppDelegateTest : public ::testing::Test {
protected:
    // Each case starts signed out, whatever the case before it stored, and reads only its own
    // log lines.
    void SetUp() override {
        for (const QString& key : {AuthManager::accessTokenKey, AuthManager::refreshTokenKey, AuthManager::userDataKey})
            UserDefaults::shared().remove(key);
        logStart = logMark();
    }
    QString loggedText() const { return loggedTextSince(logStart); }

    void start(bool signedIn, PermissionSnapshot granted = {true, true}, bool holdSetup = false) {
        if (signedIn) UserDefaults::shared().setValue(AuthManager::accessTokenKey, "stored-token");
        auth = std::make_unique<AuthManager>();
        AppDelegate::Dependencies deps;
        deps.makePipeline = [this, holdSetup] {
            auto p = std::make_unique<FakeShellPipeline>(events);
            p->holdSetup = holdSetup;
            pipeline = p.get();
            return p;
        };
        deps.authManager = auth.get();
        deps.permissions = std::make_unique<FakePermissionChecker>(events, granted);
        deps.makeUI = [this](AppDelegate&) {
            auto u = std::make_unique<FakeShellUI>(events);
            ui = u.get();
            return std::unique_ptr<AbstractShellUI>(std::move(u));
        };
        deps.playStartupSound = [this] { events.add("startupSound"); };
        deps.trackAppLaunched = [this] { events.add("trackAppLaunched"); };
        deps.flushAnalytics = [this] { events.add("flushAnalytics"); };
        deps.awaitAnalytics = [this] { events.add("awaitAnalytics"); };
        delegate = std::make_unique<AppDelegate>(std::move(deps));
        delegate->setAutoStop(std::chrono::milliseconds(30));
        delegate->applicationDidFinishLaunching();
    }

    bool running() {
        return waitUntil([this] { return delegate->isRunning(); });
    }

    qsizetype logStart = 0;
    ShellEvents events;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<AppDelegate> delegate;
    FakeShellPipeline* pipeline = nullptr;
    FakeShellUI* ui = nullptr;
};

TEST_F(AppDelegateTest, SignedInWithBothPermissionsSetsUpOnceThenShowsOverlayAndHub) {
    start(true);
    ASSERT_TRUE(running());
    EXPECT_EQ(events.count("trackAppLaunched"), 1);
    events.list.removeAll("trackAppLaunched");
    EXPECT_EQ(events.list, (QStringList{"setupStatusItem", "setupPipelineObservers", "checkPermissions", "setup",
                                        "setup returned", "startupSound", "setupOverlayWindow", "showHubWindow"}));
    const QString log = loggedText();
    EXPECT_LT(log.indexOf("Vantrose: Application launching..."),
              log.indexOf("Vantrose: Application launched successfully"));
    EXPECT_TRUE(log.contains("LaunchAfterAuth: AX=true Mic=true"));
    EXPECT_TRUE(log.contains("LaunchAfterAuth: All permissions granted — starting pipeline + dashboard"));
}

struct GateCase {
    bool signedIn;
    PermissionSnapshot granted;
    const char* gateLine;  // empty: no permission check at all
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << "signedIn=" << c.signedIn << " AX=" << c.granted.accessibility << " Mic=" << c.granted.microphone;
}

class LaunchGateTest : public AppDelegateTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(LaunchGateTest, AMissingSignInOrPermissionOpensOnboardingWithoutSetup) {
    const GateCase& c = GetParam();
    start(c.signedIn, c.granted);
    ASSERT_TRUE(waitUntil([&] { return events.count("showRichOnboarding") == 1; }));
    EXPECT_EQ(pipeline->setupCalls, 0);
    EXPECT_EQ(events.count("showHubWindow"), 0);
    const QString log = loggedText();
    if (QString(c.gateLine).isEmpty()) {
        EXPECT_FALSE(log.contains("LaunchAfterAuth"));
    } else {
        EXPECT_TRUE(log.contains(c.gateLine));
        EXPECT_TRUE(log.contains("LaunchAfterAuth: Permissions missing — showing onboarding then dashboard"));
    }
}

INSTANTIATE_TEST_SUITE_P(Gate, LaunchGateTest,
                         ::testing::Values(GateCase{false, {true, true}, ""},
                                           GateCase{true, {true, false}, "LaunchAfterAuth: AX=true Mic=false"},
                                           GateCase{true, {false, true}, "LaunchAfterAuth: AX=false Mic=true"}));

TEST_F(AppDelegateTest, OnboardingCompletionSetsUpAndRunsOnce) {
    start(false);
    ASSERT_TRUE(ui->completeOnboarding);
    ui->completeOnboarding();
    ASSERT_TRUE(running());
    EXPECT_EQ(events.count("orderOutOnboarding"), 1);
    EXPECT_EQ(pipeline->setupCalls, 1);
    EXPECT_LT(events.list.indexOf("setup returned"), events.list.indexOf("setupOverlayWindow"));
}

TEST_F(AppDelegateTest, SignOutAndASecondOnboardingNeverSetUpTwice) {
    start(true);
    ASSERT_TRUE(running());
    auth->logout();
    ASSERT_TRUE(waitUntil([&] { return events.count("showRichOnboarding") == 1; }));
    // The pipeline lets go of what carries the account before onboarding comes back.
    EXPECT_EQ(events.count("signedOut"), 1);
    EXPECT_LT(events.list.indexOf("signedOut"), events.list.indexOf("showRichOnboarding"));
    ui->completeOnboarding();
    ASSERT_TRUE(waitUntil([&] { return events.count("showHubWindow") == 2; }));
    EXPECT_EQ(pipeline->setupCalls, 1);
    EXPECT_EQ(events.count("teardown"), 0);  // hotkeys keep working while signed out
    // The sign-out's request to the server ends within the test, not suspended past it.
    EXPECT_TRUE(waitUntil([] { return NetworkSession::requestsInFlight() == 0; }));
}

TEST_F(AppDelegateTest, OnboardingCompletedDuringTheFirstSetupWaitsForIt) {
    start(true, {true, true}, /*holdSetup=*/true);
    ASSERT_TRUE(waitUntil([&] { return pipeline->setupCalls == 1; }));
    auth->logout();
    ASSERT_TRUE(waitUntil([&] { return events.count("showRichOnboarding") == 1; }));
    ui->completeOnboarding();
    ASSERT_TRUE(waitUntil([&] { return events.count("orderOutOnboarding") == 1; }));
    EXPECT_EQ(events.count("showHubWindow"), 0);
    pipeline->holdSetup = false;
    ASSERT_TRUE(waitUntil([&] { return events.count("showHubWindow") == 2; }));
    EXPECT_EQ(pipeline->setupCalls, 1);
}

// Signed out, the onboarding is the way to sign in: closed by the user, it comes back for a
// second start or the hub asked for (the tray's click), and an open one only comes forward.
TEST_F(AppDelegateTest, SignedOutAClosedOnboardingComesBackWhenTheProgramIsAskedFor) {
    start(false);
    ASSERT_EQ(events.count("showRichOnboarding"), 1);
    const struct {
        const char* name;
        std::function<void()> ask;
    } asks[] = {
        {"a second start", [this] { delegate->handleInstanceMessage(SingleInstance::showHubMessage); }},
        {"the settings from the desktop entry", [this] { delegate->handleInstanceMessage("show-settings"); }},
        {"the hub", [this] { delegate->showSignIn(); }},
    };
    for (const auto& a : asks) {
        SCOPED_TRACE(a.name);
        ui->onboardingOnScreen = false;  // the user closed it
        events.list.clear();
        a.ask();
        EXPECT_EQ(events.count("showRichOnboarding"), 1);
        events.list.clear();
        a.ask();  // now on screen: brought forward, not built again
        EXPECT_EQ(events.count("showRichOnboarding"), 0);
        EXPECT_EQ(events.count("activate"), 1);
    }
    EXPECT_EQ(pipeline->setupCalls, 0);
}

// A sign-in that does not come through the onboarding (the settings' button, the onboarding
// closed) goes on with the start-up; with the onboarding on screen its own completion does.
TEST_F(AppDelegateTest, ASignInWithTheOnboardingClosedGoesOnWithTheStartUp) {
    for (const bool onboardingOnScreen : {false, true}) {
        SCOPED_TRACE(onboardingOnScreen ? "onboarding on screen" : "onboarding closed");
        events.list.clear();
        start(false);
        ui->onboardingOnScreen = onboardingOnScreen;
        UserDefaults::shared().setValue(AuthManager::accessTokenKey, "stored-token");
        Q_EMIT auth->isAuthenticatedChanged(true);
        if (onboardingOnScreen) {
            EXPECT_FALSE(waitUntil([this] { return pipeline->setupCalls > 0; }, std::chrono::milliseconds(200)));
            ui->completeOnboarding();
        }
        ASSERT_TRUE(running());
        EXPECT_EQ(pipeline->setupCalls, 1);
        EXPECT_EQ(events.count("showHubWindow"), 1);
        UserDefaults::shared().remove(AuthManager::accessTokenKey);
    }
}

// The upload is started first but waited for only once the dictation is kept: the shut-down's
// time is bounded and the wait must not spend it first.
TEST_F(AppDelegateTest, ShutdownFlushesAnalyticsThenTearsDownThenLogsOnce) {
    start(true);
    ASSERT_TRUE(running());
    events.list.clear();
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();  // a signal arriving during a menu quit
    EXPECT_EQ(events.list, (QStringList{"flushAnalytics", "teardown", "awaitAnalytics"}));
    const QString log = loggedText();
    EXPECT_EQ(log.count("Vantrose: Application terminated"), 1);
}

struct AutoStopCase {
    const char* name;
    bool startAnotherDictation;
    const char* expectedStop;  // empty: nothing is stopped
};

class AutoStopTest : public AppDelegateTest, public ::testing::WithParamInterface<AutoStopCase> {};

TEST_P(AutoStopTest, StopsOnlyTheDictationThatSetIt) {
    const AutoStopCase& c = GetParam();
    start(true);
    ASSERT_TRUE(running());
    delegate->toggleDictationAction();
    ASSERT_EQ(pipeline->currentStatus, DictationStatus::listening);
    if (c.startAnotherDictation) {
        // The menu's dictation ended by the hotkey; another one, started by the hotkey, listens now.
        pipeline->currentStatus = DictationStatus::idle;
        pipeline->startDictation();
    }
    waitUntil([] { return false; }, std::chrono::milliseconds(120));
    const QStringList stops = events.list.filter("stopDictation:");
    if (QString(c.expectedStop).isEmpty())
        EXPECT_TRUE(stops.isEmpty()) << stops.join(",").toStdString();
    else
        EXPECT_EQ(stops, QStringList{c.expectedStop});
}

INSTANTIATE_TEST_SUITE_P(Menu, AutoStopTest,
                         ::testing::Values(AutoStopCase{"same", false, "stopDictation:dictation-1"},
                                           AutoStopCase{"another", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, MenuToggleStopsWhileListeningAndIgnoresOtherStatuses) {
    start(true);
    ASSERT_TRUE(running());
    pipeline->currentStatus = DictationStatus::processing;
    delegate->toggleDictationAction();
    EXPECT_EQ(events.count("startDictation"), 0);
    pipeline->currentStatus = DictationStatus::idle;
    delegate->toggleDictationAction();
    delegate->toggleDictationAction();
    EXPECT_EQ(events.list.filter("stopDictation:"), QStringList{"stopDictation:dictation-1"});
}

TEST_F(AppDelegateTest, ChoosingAMicrophoneSetsTheDeviceAndStoresTheChoice) {
    start(true);
    delegate->selectMic(QStringLiteral("usb-mic"));
    EXPECT_EQ(pipeline->settings().selectedMicUID, std::optional<QString>("usb-mic"));
    delegate->selectMic(std::nullopt);
    EXPECT_FALSE(pipeline->settings().selectedMicUID.has_value());
    EXPECT_EQ(events.list.filter("setMicDevice:"), (QStringList{"setMicDevice:usb-mic", "setMicDevice:default"}));
}

TEST_F(AppDelegateTest, HandedOverRequestsReachTheAccountObjectOrTheHub) {
    start(true);
    ASSERT_TRUE(running());
    events.list.clear();
    delegate->handleInstanceMessage("url vantrose://auth/callback?code=SECRETCODE&state=x");
    delegate->handleInstanceMessage("url not a url at all");
    delegate->handleInstanceMessage(SingleInstance::showHubMessage);
    delegate->handleInstanceMessage(SingleInstance::showHubMessage + " launcher-7_TIME4242");
    delegate->handleInstanceMessage("show-history");
    delegate->handleInstanceMessage("show-settings launcher-8_TIME5");
    EXPECT_EQ(events.list, (QStringList{"activate", "activationToken:", "showHubWindow",
                                        "activationToken:launcher-7_TIME4242", "showHubWindow", "activationToken:",
                                        "openHistory", "activationToken:launcher-8_TIME5", "openSettings"}));
    const QString log = loggedText();
    EXPECT_TRUE(log.contains("Auth: Received URL callback: vantrose://auth/callback?code=<redacted>&state=<redacted>"));
    EXPECT_TRUE(log.contains("Auth: Ignored a callback that is not a valid URL"));
    EXPECT_FALSE(log.contains("SECRETCODE"));
}

// Started with a window asked for (History from the desktop entry) before the program runs: what
// is on screen comes forward, and the window opens over the hub once the start-up completes.
TEST_F(AppDelegateTest, AWindowAskedForDuringTheStartUpOpensOnceTheProgramRuns) {
    start(true, {true, true}, /*holdSetup=*/true);
    ASSERT_TRUE(waitUntil([this] { return events.count("setup") == 1; }));
    events.list.clear();
    delegate->handleInstanceMessage("show-history launcher-9_TIME6");
    EXPECT_EQ(events.list, (QStringList{"activationToken:launcher-9_TIME6", "activate"}));
    pipeline->holdSetup = false;
    ASSERT_TRUE(running());
    EXPECT_EQ(events.list.mid(events.list.indexOf("showHubWindow")), (QStringList{"showHubWindow", "openHistory"}));
}

}  // namespace
