#include "Foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/FileModes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

void makeFile(const QString& path, mode_t mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}
}  // namespace

// What an earlier version left open: the folder, a file, a subfolder and a file in it lose the
// group's and others' permissions; the owner's stay; a link to a file elsewhere is not followed.
TEST(PrivateFilesTest, TighteningClosesAnOldTreeButNotWhatALinkPointsTo) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString folder = base.filePath("Vantrose");
    ASSERT_TRUE(QDir().mkpath(folder + "/Recordings"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/Recordings").constData(), 0775), 0);
    makeFile(folder + "/vantrose.sqlite", 0644);
    makeFile(folder + "/vantrose.sqlite-wal", 0664);
    makeFile(folder + "/Recordings/Recording 1.wav", 0666);
    makeFile(folder + "/already.json", 0600);
    makeFile(base.filePath("elsewhere.txt"), 0644);
    ASSERT_TRUE(QFile::link(base.filePath("elsewhere.txt"), folder + "/link"));

    PrivateFiles::tighten(folder);

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/Recordings"), 0700u);
    EXPECT_EQ(modeOf(folder + "/vantrose.sqlite"), 0600u);
    EXPECT_EQ(modeOf(folder + "/vantrose.sqlite-wal"), 0600u);
    EXPECT_EQ(modeOf(folder + "/Recordings/Recording 1.wav"), 0600u);
    EXPECT_EQ(modeOf(folder + "/already.json"), 0600u);
    EXPECT_EQ(modeOf(base.filePath("elsewhere.txt")), 0644u);

    PrivateFiles::tighten(base.filePath("missing"));
    EXPECT_FALSE(QFile::exists(base.filePath("missing")));
}

// Every missing folder on the way is made 0700, whatever the mask; folders already there keep
// their mode.
TEST(PrivateFilesTest, MissingFoldersAreMadeForTheOwnerOnly) {
    const ScopedMask usual(022);
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);

    ASSERT_TRUE(PrivateFiles::makeFolder(base.filePath("share/Vantrose/Recordings")));
    EXPECT_EQ(modeOf(base.filePath("share")), 0700u);
    EXPECT_EQ(modeOf(base.filePath("share/Vantrose")), 0700u);
    EXPECT_EQ(modeOf(base.filePath("share/Vantrose/Recordings")), 0700u);
    EXPECT_EQ(modeOf(base.path()), 0755u);
    EXPECT_TRUE(PrivateFiles::makeFolder(base.filePath("share/Vantrose")));

    makeFile(base.filePath("file"), 0600);
    EXPECT_FALSE(PrivateFiles::makeFolder(base.filePath("file/below")));
}

TEST(PrivateFilesTest, TheMaskTheUserHadIsKeptForTheProgramsTheyStart) {
    const ScopedMask usual(027);
    const mode_t previous = PrivateFiles::restrictToOwner();
    EXPECT_EQ(previous, mode_t(027));
    EXPECT_EQ(PrivateFiles::userMask(), mode_t(027));
    const mode_t now = ::umask(027);
    EXPECT_EQ(now, mode_t(077));
}
