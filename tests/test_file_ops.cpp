/*
 * Checks the file helpers against real files in the fixture's working directory. MoveFileNoReplace
 * must rename within one file system and copy across file systems. In both cases it must refuse an
 * existing target, a dangling link included, report EEXIST through its error out-parameter, and
 * leave everything untouched when it fails. PathExists, DeleteFileAt and CreateFolder are checked
 * against a plain file, a folder, a link and a dangling link.
 */
#include "TestSupport.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using vt::MoveOutcome;

namespace {

// Returns the device id of the file system holding the path. A failed stat leaves the
// zero-initialised record, so the result is then 0.
dev_t deviceOf(const QString& path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_dev;
}

} // namespace

class FileOpsTest : public StationTest { };

TEST_F(FileOpsTest, MoveRenamesAndLeavesNoSource)
{
    writeFileBytes(QStringLiteral("a.jpg"), "photo");
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    // Starts at -1, so the check below shows that the call wrote 0 on success rather than leaving
    // the value alone.
    int error = -1;
    EXPECT_EQ(vt::MoveFileNoReplace(QStringLiteral("a.jpg"), QStringLiteral("save/b.jpg"), &error),
        MoveOutcome::Moved);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a.jpg")));
    EXPECT_EQ(readFileBytes(QStringLiteral("save/b.jpg")), QByteArray("photo"));
}

TEST_F(FileOpsTest, MoveNeverReplacesAnExistingTarget)
{
    writeFileBytes(QStringLiteral("new.jpg"), "new");
    writeFileBytes(QStringLiteral("old.jpg"), "old");
    // A link whose target does not exist, so a check that followed links would see no file under
    // this name. The move must still refuse it, and the link must survive as a link.
    ASSERT_EQ(::symlink("nowhere", "dangling.jpg"), 0);
    for (const char* target : { "old.jpg", "dangling.jpg" }) {
        // Reset for each target, so each EEXIST check belongs to that call alone.
        int error = 0;
        EXPECT_EQ(vt::MoveFileNoReplace(QStringLiteral("new.jpg"), QLatin1String(target), &error),
            MoveOutcome::TargetExists)
            << target;
        EXPECT_EQ(error, EEXIST);
    }
    // A refused move changes nothing: the source still exists with its bytes, and the occupied
    // target keeps its own.
    EXPECT_EQ(readFileBytes(QStringLiteral("new.jpg")), QByteArray("new"));
    EXPECT_EQ(readFileBytes(QStringLiteral("old.jpg")), QByteArray("old"));
    EXPECT_TRUE(QFileInfo(QStringLiteral("dangling.jpg")).isSymLink());
}

TEST_F(FileOpsTest, MoveFailsWithoutSourceOrTargetFolder)
{
    writeFileBytes(QStringLiteral("a.jpg"), "photo");
    // Each case must fail: a missing source, a target inside a folder that does not exist, a
    // target name with an embedded NUL character, and an empty target.
    const struct {
        const char* source;
        QString target;
    } cases[] = {
        { "missing.jpg", QStringLiteral("t.jpg") },
        { "a.jpg", QStringLiteral("no-folder/t.jpg") },
        { "a.jpg", QStringLiteral("t") + QChar(0) + QStringLiteral("x.jpg") },
        { "a.jpg", QString() },
    };
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_EQ(
            vt::MoveFileNoReplace(QLatin1String(c.source), c.target, &error), MoveOutcome::Failed)
            << c.source;
        EXPECT_NE(error, 0);
    }
    // After all the failures a.jpg is still the only entry, so no partial copy or temporary file
    // was left behind.
    EXPECT_EQ(readFileBytes(QStringLiteral("a.jpg")), QByteArray("photo"));
    EXPECT_EQ(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("a.jpg") });
}

TEST_F(FileOpsTest, MoveAcrossFileSystemsCopiesAndNeverReplaces)
{
    // /dev/shm is usually a separate memory-backed file system. When it is unusable or shares a
    // device with the working directory, the test is skipped, because a rename there would not
    // exercise the copy path.
    QTemporaryDir other(QStringLiteral("/dev/shm/vt-fileops-XXXXXX"));
    if (!other.isValid() || deviceOf(other.path()) == deviceOf(QDir::currentPath()))
        GTEST_SKIP() << "no second file system at /dev/shm";

    const QByteArray photo = makeJpeg(400, 300);
    writeFileBytes(QStringLiteral("a.jpg"), photo);
    // A mode unlikely to be anyone's default, so the mode check below shows the copy carried the
    // source's permissions over.
    ASSERT_EQ(::chmod("a.jpg", 0640), 0);
    const QString target = other.filePath(QStringLiteral("a.jpg"));
    EXPECT_EQ(vt::MoveFileNoReplace(QStringLiteral("a.jpg"), target), MoveOutcome::Moved);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a.jpg")));
    EXPECT_EQ(readFileBytes(target), photo);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Second half: the cross-file-system path must also refuse an existing target, leaving both
    // the source and the earlier copy intact.
    writeFileBytes(QStringLiteral("b.jpg"), "second");
    int error = 0;
    EXPECT_EQ(
        vt::MoveFileNoReplace(QStringLiteral("b.jpg"), target, &error), MoveOutcome::TargetExists);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(readFileBytes(QStringLiteral("b.jpg")), QByteArray("second"));
    EXPECT_EQ(readFileBytes(target), photo);
}

TEST_F(FileOpsTest, ExistsDeleteAndCreateFolder)
{
    writeFileBytes(QStringLiteral("file"), "x");
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("dir")));
    ASSERT_EQ(::symlink("file", "link"), 0);
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);

    // The dangling link counts as existing, so PathExists looks at the entry itself and not at
    // what a link points to.
    for (const char* name : { "file", "dir", "link", "dangling" })
        EXPECT_TRUE(vt::PathExists(QLatin1String(name))) << name;
    EXPECT_FALSE(vt::PathExists(QStringLiteral("missing")));

    // DeleteFileAt refuses a folder. Deleting "link" removes only the link, and the file it points
    // to must remain.
    EXPECT_FALSE(vt::DeleteFileAt(QStringLiteral("dir")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("dir")).isDir());
    EXPECT_TRUE(vt::DeleteFileAt(QStringLiteral("link")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("file")));
    EXPECT_TRUE(vt::DeleteFileAt(QStringLiteral("file")));
    EXPECT_FALSE(vt::PathExists(QStringLiteral("file")));
    // Deleting a name that is not there reports failure.
    EXPECT_FALSE(vt::DeleteFileAt(QStringLiteral("missing")));

    // CreateFolder succeeds again on an existing folder and accepts a trailing slash. It fails
    // where a dangling link holds the name, and where the parent is missing, in which case it
    // creates no parent either.
    EXPECT_TRUE(vt::CreateFolder(QStringLiteral("new")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("new")).isDir());
    EXPECT_TRUE(vt::CreateFolder(QStringLiteral("new")));
    EXPECT_TRUE(vt::CreateFolder(QStringLiteral("dir/")));
    EXPECT_FALSE(vt::CreateFolder(QStringLiteral("dangling")));
    EXPECT_FALSE(vt::CreateFolder(QStringLiteral("a/b")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("a")));
}
