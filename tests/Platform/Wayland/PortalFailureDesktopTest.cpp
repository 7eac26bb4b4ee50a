// Both portal clients against the fake portal's failures: each ends in a state that says why,
// logged once, and tells the user what it means, never a hang. One table of failures, each run
// against the client whose requests it breaks.
#include "Foundation/UserDefaults.h"
#include "Platform/Wayland/PortalGlobalShortcuts.h"
#include "Platform/Wayland/PortalRemoteDesktop.h"

#include "support/AwaitTask.h"
#include "support/FakePortal.h"
#include "support/InstalledManualClock.h"
#include "support/LogText.h"
#include "support/PortalDeadlines.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One client as its failures are checked: started, the state it ends in (its raw value), and
// what it leaves for the log and the user.
class PortalClient {
public:
    virtual ~PortalClient() = default;
    virtual std::string start() = 0;
    // The text the client logs its end state behind.
    virtual QString logPrefix() const = 0;
    // What the client leaves once it has failed to start.
    virtual void expectFailureTold() = 0;
};

class GlobalShortcutsClient : public PortalClient {
public:
    explicit GlobalShortcutsClient(bool silent) {
        portal.setDeadlines(silent ? silentPortalDeadlines() : roomyPortalDeadlines());
    }
    std::string start() override {
        const QList<HotkeyBinding> bindings = {
            {HotkeyAction::activate, {Hotkey::rightOptionKeyCode, 0}},
            {HotkeyAction::lock, {49, Hotkey::optionFlag}},
            {HotkeyAction::pasteLastTranscript, {9, Hotkey::controlFlag | Hotkey::commandFlag}},
            {HotkeyAction::cancel, {Hotkey::escapeKeyCode, 0}},
        };
        return rawValue(AwaitTask::run(portal.start(bindings), testDeadline(10s))).toStdString();
    }
    QString logPrefix() const override { return QStringLiteral("Global shortcuts through the desktop portal: "); }
    void expectFailureTold() override { EXPECT_FALSE(portal.problem().isEmpty()); }

private:
    InstalledManualClock clock;  // no retry comes due while the test looks
    PortalGlobalShortcuts portal{testSession().currentDesktop};
};

class RemoteDesktopClient : public PortalClient {
public:
    explicit RemoteDesktopClient(bool silent) {
        UserDefaults::shared().remove(kTokenKey);
        desktop.setDeadlines(silent ? silentPortalDeadlines() : roomyPortalDeadlines());
    }
    ~RemoteDesktopClient() override { UserDefaults::shared().remove(kTokenKey); }
    std::string start() override { return rawValue(AwaitTask::run(desktop.start(), testDeadline(10s))).toStdString(); }
    QString logPrefix() const override { return QStringLiteral("Keyboard control through the desktop portal: "); }
    void expectFailureTold() override {
        EXPECT_TRUE(desktop.userMessage().contains("press Ctrl+V")) << desktop.userMessage().toStdString();
        EXPECT_FALSE(
            AwaitTask::run(desktop.sendChord({0xffe3, 0x76}), testDeadline(10s)));  // Control_L+v sends nothing
    }

private:
    const QString kTokenKey = QString::fromLatin1(PortalRemoteDesktop::restoreTokenKey);
    PortalRemoteDesktop desktop{UserDefaults::shared()};
};

enum class Client { globalShortcuts, remoteDesktop };

// A way the portal lets a client down: the fake's request that fails for each client (nullptr:
// not one of that client's cases) and how.
struct Failure {
    const char* name;
    enum Kind { noPortal, noInterface, request } kind;
    const char* shortcutsMethod;
    const char* remoteDesktopMethod;
    const char* mode;
    const char* expected;  // the state's raw value
};

const Failure kFailures[] = {
    {"NoPortal", Failure::noPortal, "", "", "", "missing"},
    {"NoInterface", Failure::noInterface, "", "", "", "missing"},
    {"SessionRefused", Failure::request, "CreateSession", nullptr, "refuse", "refused"},
    {"UserDeclines", Failure::request, "BindShortcuts", "SelectDevices", "refuse", "refused"},
    {"KeyboardNotGranted", Failure::request, nullptr, "Start", "no-keyboard", "noKeyboard"},
    {"RequestEnded", Failure::request, "BindShortcuts", "Start", "fail", "failed"},
    {"ErrorReply", Failure::request, "CreateSession", nullptr, "error", "failed"},
    {"NoReply", Failure::request, "CreateSession", "SelectDevices", "noreply", "noAnswer"},
    {"NoResponse", Failure::request, "BindShortcuts", nullptr, "silent", "noAnswer"},
    // The consent dialog left open until its deadline: the user said nothing, the portal works.
    {"DialogUnanswered", Failure::request, nullptr, "Start", "silent", "unanswered"},
    {"ReplyOfTheWrongType", Failure::request, "CreateSession", nullptr, "garbage-reply", "badReply"},
    {"ResponseOfTheWrongSignature", Failure::request, "BindShortcuts", "CreateSession", "garbage-response", "badReply"},
    {"SessionHandleOfTheWrongType", Failure::request, "CreateSession", nullptr, "bad-results", "badReply"},
    {"GrantedListOfTheWrongType", Failure::request, "BindShortcuts", "Start", "bad-results", "badReply"},
};

struct FailureCase {
    Client client;
    Failure failure;

    const char* method() const {
        return client == Client::globalShortcuts ? failure.shortcutsMethod : failure.remoteDesktopMethod;
    }
    std::string name() const {
        return std::string(client == Client::globalShortcuts ? "GlobalShortcuts_" : "RemoteDesktop_") + failure.name;
    }
    std::unique_ptr<PortalClient> makeClient() const {
        const bool silent = QByteArray(failure.expected) == "noAnswer" || QByteArray(failure.expected) == "unanswered";
        if (client == Client::globalShortcuts) return std::make_unique<GlobalShortcutsClient>(silent);
        return std::make_unique<RemoteDesktopClient>(silent);
    }
    QStringList fakeArguments() const {
        if (failure.kind != Failure::noInterface) return {};
        return {client == Client::globalShortcuts ? "--without=GlobalShortcuts" : "--without=RemoteDesktop"};
    }
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name(); }

std::vector<FailureCase> allCases() {
    std::vector<FailureCase> cases;
    for (const Client client : {Client::globalShortcuts, Client::remoteDesktop})
        for (const Failure& failure : kFailures)
            if (FailureCase c{client, failure}; c.method()) cases.push_back(c);
    return cases;
}

class PortalFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PortalFailureTest, EndsInAStateThatSaysWhyAndLogsItOnce) {
    const FailureCase& c = GetParam();
    FakePortal fake(c.fakeArguments());
    if (c.failure.kind != Failure::noPortal) {
        ASSERT_TRUE(fake.start());
        if (c.failure.kind == Failure::request) fake.setMode(c.method(), c.failure.mode);
    } else {
        ASSERT_FALSE(FakePortal::portalReachable())
            << "a desktop portal answers on this bus: run the test under scripts/with-desktop.sh, whose bus starts none";
    }
    const qsizetype mark = logMark();
    const std::unique_ptr<PortalClient> client = c.makeClient();
    EXPECT_EQ(client->start(), c.failure.expected);
    EXPECT_EQ(loggedTextSince(mark).count(client->logPrefix() + c.failure.expected), 1);
    client->expectFailureTold();
    // Whatever session the portal made on the way (before an answer that came late, never or
    // wrongly) is closed: a back-end keeps a session nobody closes, with the keys it holds.
    if (c.failure.kind == Failure::request) {
        EXPECT_TRUE(waitUntil([&] { return fake.sessions().isEmpty(); })) << fake.sessions().join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, PortalFailureTest, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
