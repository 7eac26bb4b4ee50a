// The Wayland back-end's pieces that need no compositor: the clipboard's formats, how a process
// or an app id is named, and a connection to nothing.
#include "Platform/Linux/AppIdentity.h"
#include "Platform/Wayland/DataControlClipboard.h"
#include "Platform/Wayland/WaylandAppIdentity.h"
#include "Platform/Wayland/WaylandConnection.h"

#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

std::vector<QByteArray> typesOf(const std::vector<ClipboardFormat>& formats) {
    std::vector<QByteArray> types;
    types.reserve(formats.size());
    for (const auto& f : formats) types.push_back(f.mimeType);
    return types;
}

TEST(DataControlClipboardFormatsTest, TheTextIsOfferedUnderItsNamesAndMarkedConcealed) {
    struct Case {
        QString text;
        std::optional<QString> html;
        std::vector<QByteArray> types;
    };
    const std::vector<QByteArray> utf8 = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"};
    auto with = [&utf8](std::vector<QByteArray> more) {
        std::vector<QByteArray> all = utf8;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"café", std::nullopt, with({"STRING", PasteClipboard::kConcealedFormat})},  // fits Latin-1
        {"日本語", std::nullopt, with({PasteClipboard::kConcealedFormat})},          // does not
        {"a", QStringLiteral("<b>a</b>"), with({"STRING", "text/html", PasteClipboard::kConcealedFormat})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto formats = DataControlClipboard::textFormats(c.text, c.html);
        EXPECT_EQ(typesOf(formats), c.types);
        for (const auto& f : formats) {
            if (f.mimeType == "STRING")
                EXPECT_EQ(f.data, c.text.toLatin1());
            else if (f.mimeType == PasteClipboard::kConcealedFormat)
                EXPECT_EQ(f.data, "secret");
            else if (f.mimeType == "text/html")
                EXPECT_EQ(f.data, c.html->toUtf8());
            else
                EXPECT_EQ(f.data, c.text.toUtf8());
        }
        const auto saved = DataControlClipboard::describe(formats, true);
        EXPECT_EQ(saved.plainText, c.text);
        EXPECT_TRUE(saved.concealed);
    }
}

TEST(DataControlClipboardFormatsTest, WhatASavedClipboardSaysAboutItself) {
    struct Case {
        const char* name;
        std::vector<ClipboardFormat> formats;
        std::optional<QString> plainText;
        bool concealed;
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt, false},
        {"an image only", {{"image/png", "\x89PNG"}}, std::nullopt, false},
        {"UTF-8 text wins over Latin-1",
         {{"STRING", "caf\xe9"}, {"UTF8_STRING", "café"}},
         QStringLiteral("café"),
         false},
        {"Latin-1 text alone", {{"STRING", "caf\xe9"}}, QStringLiteral("café"), false},
        {"marked secret by a password manager",
         {{"text/plain", "pw"}, {"x-kde-passwordManagerHint", "secret\n"}},
         QStringLiteral("pw"),
         true},
        {"the mark with another value",
         {{"text/plain", "pw"}, {"x-kde-passwordManagerHint", "public"}},
         QStringLiteral("pw"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = DataControlClipboard::describe(c.formats, false);
        EXPECT_EQ(saved.empty, c.formats.empty());
        EXPECT_FALSE(saved.complete);
        EXPECT_EQ(saved.plainText, c.plainText);
        EXPECT_EQ(saved.concealed, c.concealed);
    }
}

// A process started through `sh -c` with `environment` (which may name the shell's own pid as
// $$, kept by exec) and left running until the object goes.
class SleepingProcess {
public:
    explicit SleepingProcess(const QString& environment) {
        // The marker is set for the exec'd program only, never in the shell's own environment.
        m_process.start("/bin/sh", {"-c", environment + " VANTROSE_TEST_EXECED=1 exec sleep 30"});
        m_process.waitForStarted(int(kDefaultWait.count()));
    }
    ~SleepingProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    qint64 pid() const { return m_process.processId(); }

    // Whether `sleep` runs and its environment can be read: the kernel names the new executable
    // before the new environment is in place, so the executable alone does not tell.
    bool hasExeced() const {
        if (WaylandAppIdentity::executableName(pid()) != "sleep") return false;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid()));
        return environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("VANTROSE_TEST_EXECED=1");
    }

private:
    QProcess m_process;
};

TEST(WaylandAppIdentityTest, AProcessIsNamedByItsLauncherElseByItsExecutable) {
    ASSERT_TRUE(TestEnvironment::installDesktopEntry("org.example.Notes", "Example Notes", "notes"));

    struct Case {
        const char* name;
        QString environment;
        QString accessibleName;
        QString appId;
        QString appName;
    };
    const Case cases[] = {
        // Named as X11 names a program no desktop entry names: from its identifier.
        {"nothing recorded", "", "", "sleep", "Sleep"},
        {"nothing recorded, named on the accessibility bus", "", "Sleeper", "sleep", "Sleep"},
        {"launched from a desktop file",
         "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Notes.desktop GIO_LAUNCHED_DESKTOP_FILE_PID=$$",
         "", "org.example.Notes", "Example Notes"},
        {"a launcher's record inherited from a parent",
         "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Notes.desktop GIO_LAUNCHED_DESKTOP_FILE_PID=1",
         "", "sleep", "Sleep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepingProcess process(c.environment);
        ASSERT_TRUE(waitUntil([&] { return process.hasExeced(); }));
        const WaylandFrontApp app = WaylandAppIdentity::forProcess(process.pid(), c.accessibleName);
        EXPECT_EQ(app.pid, process.pid());
        EXPECT_EQ(app.appId, c.appId);
        EXPECT_EQ(app.appName, c.appName);
    }
    EXPECT_EQ(WaylandAppIdentity::forAppId("org.example.Notes").appName, "Example Notes");
    EXPECT_EQ(WaylandAppIdentity::forAppId("some-tool").appName, "Some-tool");
    EXPECT_EQ(WaylandAppIdentity::executableName(0), QString());
}

// A script run by an interpreter is the script, as its window's class names it on X11
// ("Readonly.sh"), not the interpreter: when what it calls itself on the accessibility bus is the
// script's file name. Another name leaves it the interpreter.
TEST(WaylandAppIdentityTest, AScriptIsNamedForItselfNotItsInterpreter) {
    QTemporaryDir dir;
    const QString script = dir.filePath("readonly.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sleep 30\n");
    file.close();
    QProcess process;
    process.start("/bin/sh", {script});
    ASSERT_TRUE(process.waitForStarted(int(kDefaultWait.count())));
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.kill();
            p.waitForFinished(5000);
        }
    } stop{process};
    // The start is reported once the exec has begun; the kernel sets the new command line a
    // moment later (on a busy machine, often after the first read here).
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(process.processId());
    ASSERT_TRUE(waitUntil([&] {
        QFile f(cmdline);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("readonly.sh");
    }));
    const QString interpreter = WaylandAppIdentity::executableName(process.processId());
    ASSERT_FALSE(interpreter.isEmpty());

    const WaylandFrontApp byScript = WaylandAppIdentity::forProcess(process.processId(), "readonly.sh");
    EXPECT_EQ(byScript.appId, "readonly.sh");
    EXPECT_EQ(byScript.appName, "Readonly.sh");
    // What X11 gives for the same program, from its window's class.
    EXPECT_EQ(AppIdentity::identifier("Readonly.sh"), byScript.appId);
    EXPECT_EQ(AppIdentity::nameForIdentifier(AppIdentity::identifier("Readonly.sh")), byScript.appName);

    EXPECT_EQ(WaylandAppIdentity::forProcess(process.processId(), "Shell").appId,
              WaylandAppIdentity::identifier(interpreter));
}

// The same program reaches the trackers under several spellings: its class on XWayland ("Zenity",
// also the app id some compositors list XWayland windows under), its executable through the
// accessibility bus, a native window's app id ("zenity"). Each source's identifier is spelt one way.
TEST(WaylandAppIdentityTest, EverySourceSpellsAnApplicationOneWay) {
    ASSERT_TRUE(TestEnvironment::installDesktopEntry("org.example.Mixed", "Mixed", "mixed"));

    const struct {
        const char* id;
        const char* expected;
    } cases[] = {
        {"Zenity", "zenity"},
        {"zenity", "zenity"},
        {"org.example.Mixed", "org.example.Mixed"},  // a desktop-file id keeps its spelling
        {"ORG.EXAMPLE.MIXED", "org.example.mixed"},  // no entry of that name: a name like any other
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(WaylandAppIdentity::identifier(c.id), c.expected);
    }

    SleepingProcess process("");
    ASSERT_TRUE(waitUntil([&] { return process.hasExeced(); }));
    const WaylandFrontApp byProcess = WaylandAppIdentity::forProcess(process.pid(), "Sleep");
    const WaylandFrontApp byAppId = WaylandAppIdentity::forAppId("Sleep");
    EXPECT_EQ(byProcess.appId, "sleep");
    EXPECT_EQ(byAppId.appId, byProcess.appId);
    EXPECT_EQ(byAppId.appName, "Sleep");  // what the source called it: names are for people
    EXPECT_EQ(WaylandAppIdentity::forAppId("org.example.Mixed").appId, "org.example.Mixed");
}

TEST(WaylandConnectionTest, NoCompositorMeansNoConnectionAndNoWaiting) {
    QTemporaryDir dir;
    WaylandConnection connection(QStringLiteral("test-none"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(connection.connect(dir.filePath("no-compositor-here")));
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(connection.compositorLost());
    EXPECT_EQ(connection.offeredVersion("wl_seat"), 0u);
    // Work asked of a connection that never came runs at once and finds nothing to talk to.
    EXPECT_FALSE(connection.call([&connection] { return connection.roundtrip(); }));
    EXPECT_LT(clock.elapsed(), 1000);
}

}  // namespace
