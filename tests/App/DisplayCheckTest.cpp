// The session bus the program uses when the environment names none: the user's own bus in the
// runtime folder, else none at all (so that D-Bus starts no bus of its own).
#include "App/DisplayCheck.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ScopedRuntimeDir {
public:
    explicit ScopedRuntimeDir(const QByteArray& path) : m_saved(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", path);
    }
    ~ScopedRuntimeDir() { qputenv("XDG_RUNTIME_DIR", m_saved); }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

private:
    QByteArray m_saved;
};

TEST(DisplayCheckTest, TheUsersBusIsTheSocketInTheRuntimeFolder) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // A folder name a D-Bus address must escape.
    const QString runtime = base.filePath("run time,1");
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QString bus = runtime + "/bus";
    const QByteArray escaped = QFile::encodeName(base.path()) + "/run%20time%2c1/bus";

    {
        ScopedRuntimeDir none("");
        EXPECT_TRUE(userSessionBusAddress().isEmpty()) << "no runtime folder";
    }
    ScopedRuntimeDir scoped(QFile::encodeName(runtime));
    EXPECT_TRUE(userSessionBusAddress().isEmpty()) << "nothing there";
    {
        QFile file(bus);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_TRUE(userSessionBusAddress().isEmpty()) << "a plain file is no bus";
        ASSERT_TRUE(file.remove());
    }
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(server.listen(bus));
    EXPECT_EQ(userSessionBusAddress(), "unix:path=" + escaped);
}

}  // namespace
