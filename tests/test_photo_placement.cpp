// Placing a received photo whose name may be taken: the outcome of each case, and that a
// station killed before any step of the placement loses neither photo.

#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "store/PhotoPlacement.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Result = PhotoPlacement::Result;

namespace {

// Two different texts: kOld arriving over kOld is a resend, and kNew arriving over kOld is a
// different photo.
const QString kOld = QStringLiteral("older photo");
const QString kNew = QStringLiteral("newer photo, a different one");

// Every file under folder (recursively, hidden ones too), by path relative to folder.
QMap<QString, QByteArray> filesUnder(const QString& folder)
{
    // Keys are paths relative to folder and values are file bytes. A folder that does not exist
    // yields an empty map, which the checks on "replaced/" rely on when nothing was kept.
    QMap<QString, QByteArray> files;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        files.insert(QDir(folder).relativeFilePath(file), readFileBytes(file));
    }
    return files;
}

QStringList namesIn(const QString& folder)
{
    // Lists one level only, sorted by name, with subfolders and hidden entries included, so any
    // leftover temporary file shows up.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

dev_t deviceOf(const QString& path)
{
    // info is zero-initialised, so a path that cannot be stat'ed reports device 0.
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_dev;
}

} // namespace

TEST(PhotoPlacementNames, KeptAndNumberedNamesKeepTheExtension)
{
    // 08:04:07.023 on 6 December 2026 gives the stamp 20261206-080407-023, with every field
    // zero-padded and milliseconds padded to three digits.
    const vt::LocalDateTime when { 2026, 12, 6, 8, 4, 7, 23 };
    const struct {
        const char* name;
        const char* kept;
        const char* second;
    } cases[] = {
        { "IMG_0001.JPG", "IMG_0001_20261206-080407-023.JPG", "IMG_0001_2.JPG" },
        { "x.jpeg", "x_20261206-080407-023.jpeg", "x_2.jpeg" },
        { "a.b.jpg", "a.b_20261206-080407-023.jpg", "a.b_2.jpg" },
        { ".jpg", "_20261206-080407-023.jpg", "_2.jpg" },
        { "noext", "noext_20261206-080407-023", "noext_2" },
        { "照片.jpg", "照片_20261206-080407-023.jpg", "照片_2.jpg" },
    };
    // Both kinds of name split at the last dot: a.b.jpg keeps a.b as its stem, .jpg has an empty
    // stem so the suffix starts the name, and noext has no extension so the suffix goes at the
    // end.
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(KeptPhotoName(name, when), QString::fromUtf8(c.kept)) << c.name;
        EXPECT_EQ(NumberedPhotoName(name, 2), QString::fromUtf8(c.second)) << c.name;
    }
    // The number is written in full, without padding.
    EXPECT_EQ(NumberedPhotoName(QStringLiteral("IMG_0001.JPG"), 9999), "IMG_0001_9999.JPG");
}

// The stored text of the setting: "keep" keeps both, whatever else replaces, as the text did.
TEST(SameNameSetting, OnlyKeepKeepsBoth)
{
    const struct {
        const char* stored;
        SameNameMode mode;
    } cases[] = {
        { "keep", SameNameMode::KeepBoth },
        { "KEEP", SameNameMode::KeepBoth },
        { " keep ", SameNameMode::KeepBoth },
        { "replace", SameNameMode::Replace },
        { "", SameNameMode::Replace },
        { "both", SameNameMode::Replace },
        { "keep2", SameNameMode::Replace },
    };
    // Only "keep", after trimming and ignoring case, selects KeepBoth; empty text, other words and
    // keep2 all fall back to Replace.
    for (const auto& c : cases)
        EXPECT_EQ(SameNameModeFromText(QString::fromLatin1(c.stored)), c.mode) << c.stored;
    // Each mode written as text reads back as the same mode.
    for (const SameNameMode mode : { SameNameMode::Replace, SameNameMode::KeepBoth })
        EXPECT_EQ(SameNameModeFromText(SameNameModeText(mode)), mode);
}

class PhotoPlacementTest : public StationTest {
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        makeStationFolders();
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
        // The clock is fixed, so every kept name carries the stamp 20261216-083407-123.
        vt::SetLocalTimeSource([] { return vt::LocalDateTime { 2026, 12, 16, 8, 34, 7, 123 }; });
    }

    // The received photo, in the image folder as the session leaves it.
    QString received(const QString& bytes, const QString& name = QStringLiteral("IMG_0001.JPG"))
    {
        // An extra .JPG follows the client's name, so a photo sent as IMG_0001.JPG sits at
        // IMG_0001.JPG.JPG.
        const QString source = path(QStringLiteral("image/") + name + QStringLiteral(".JPG"));
        writeFileBytes(source, bytes.toUtf8());
        return source;
    }

    QString saved(const QString& name) const { return path(QStringLiteral("save/") + name); }
};

// Each case: what the save folder holds, the photo that arrives as IMG_0001.JPG, and what the
// save folder and "replaced/" hold afterwards.
TEST_F(PhotoPlacementTest, SameNameCasesEndAsTheModeSays)
{
    using Files = QMap<QString, QString>;
    // The name the older photo takes in replaced/ under SetUp's fixed clock.
    const QString kept = QStringLiteral("IMG_0001_20261216-083407-123.JPG");
    const struct Case {
        const char* label;
        SameNameMode mode;
        Files before;
        QString arriving;
        Result result;
        QString at;
        Files after;
        Files replaced;
    } cases[] = {
        { "free name", SameNameMode::Replace, {}, kNew, Result::Moved, "IMG_0001.JPG",
            { { "IMG_0001.JPG", kNew } }, {} },
        { "different photo replaces, the older one kept", SameNameMode::Replace,
            { { "IMG_0001.JPG", kOld } }, kNew, Result::Replaced, "IMG_0001.JPG",
            { { "IMG_0001.JPG", kNew } }, { { kept, kOld } } },
        { "a resend replaces nothing", SameNameMode::Replace, { { "IMG_0001.JPG", kOld } }, kOld,
            Result::Resend, "IMG_0001.JPG", { { "IMG_0001.JPG", kOld } }, {} },
        { "a kept name already taken gets a number", SameNameMode::Replace,
            { { "IMG_0001.JPG", kOld } }, kNew, Result::Replaced, "IMG_0001.JPG",
            { { "IMG_0001.JPG", kNew } },
            { { kept, "kept before" }, { "IMG_0001_20261216-083407-123_2.JPG", kOld } } },
        { "keep both: free name", SameNameMode::KeepBoth, {}, kNew, Result::Moved, "IMG_0001.JPG",
            { { "IMG_0001.JPG", kNew } }, {} },
        { "keep both: different photo numbered", SameNameMode::KeepBoth,
            { { "IMG_0001.JPG", kOld } }, kNew, Result::KeptBoth, "IMG_0001_2.JPG",
            { { "IMG_0001.JPG", kOld }, { "IMG_0001_2.JPG", kNew } }, {} },
        { "keep both: next free number", SameNameMode::KeepBoth,
            { { "IMG_0001.JPG", kOld }, { "IMG_0001_2.JPG", "second" } }, kNew, Result::KeptBoth,
            "IMG_0001_3.JPG",
            { { "IMG_0001.JPG", kOld }, { "IMG_0001_2.JPG", "second" },
                { "IMG_0001_3.JPG", kNew } },
            {} },
        { "keep both: resend of a numbered photo", SameNameMode::KeepBoth,
            { { "IMG_0001.JPG", kOld }, { "IMG_0001_2.JPG", kNew } }, kNew, Result::Resend,
            "IMG_0001_2.JPG", { { "IMG_0001.JPG", kOld }, { "IMG_0001_2.JPG", kNew } }, {} },
        { "keep both: resend of the first", SameNameMode::KeepBoth, { { "IMG_0001.JPG", kOld } },
            kOld, Result::Resend, "IMG_0001.JPG", { { "IMG_0001.JPG", kOld } }, {} },
    };
    // Every case starts from an empty save folder and no replaced/ folder, so earlier cases leave
    // nothing behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(path("save")).removeRecursively();
        QDir(path("replaced")).removeRecursively();
        QDir().mkdir(QStringLiteral("save"));
        for (auto it = c.before.begin(); it != c.before.end(); ++it)
            writeFileBytes(saved(it.key()), it.value().toUtf8());
        // Only the case whose replaced list has two entries needs replaced/ seeded. There, the
        // kept name already holds "kept before", so the older photo must take the numbered kept
        // name instead.
        if (c.replaced.size() > 1) {
            ASSERT_TRUE(QDir().mkdir(QStringLiteral("replaced")));
            writeFileBytes(path("replaced/") + kept, c.replaced.value(kept).toUtf8());
        }
        const QString source = received(c.arriving);

        // The target is always IMG_0001.JPG in the save folder; p.path reports where the photo
        // actually went, for example IMG_0001_3.JPG when _2 is taken.
        const PhotoPlacement p
            = PlaceReceivedPhoto(source, saved(QStringLiteral("IMG_0001.JPG")), c.mode);
        EXPECT_EQ(p.result, c.result) << p.cause.toStdString();
        EXPECT_EQ(p.path, saved(c.at));
        EXPECT_TRUE(p.cause.isEmpty());
        // The received file is gone in every case, a resend included, since its bytes already sit
        // in the save folder.
        EXPECT_FALSE(QFileInfo::exists(source));

        QMap<QString, QByteArray> expected;
        for (auto it = c.after.begin(); it != c.after.end(); ++it)
            expected.insert(it.key(), it.value().toUtf8());
        EXPECT_EQ(filesUnder(path("save")), expected);
        expected.clear();
        for (auto it = c.replaced.begin(); it != c.replaced.end(); ++it)
            expected.insert(it.key(), it.value().toUtf8());
        EXPECT_EQ(filesUnder(path("replaced")), expected);
        // "replaced/" is made when first needed, and only then.
        EXPECT_EQ(QFileInfo(path("replaced")).isDir(), !c.replaced.isEmpty());
        if (c.result == Result::Replaced) {
            // QMap keys are sorted and '.' sorts before '_', so lastKey is the ..._123_2.JPG name
            // when the kept name was taken and the plain kept name otherwise. Either way it is
            // where the older photo went.
            EXPECT_EQ(p.keptPath, path("replaced/") + c.replaced.lastKey());
        }
    }
}

TEST_F(PhotoPlacementTest, FailedPlacementLeavesBothPhotosWhereTheyWere)
{
    // The name taken by a folder: it cannot be replaced, and nothing is kept for it.
    ASSERT_TRUE(QDir().mkpath(path("save/IMG_0001.JPG")));
    QString source = received(kNew);
    PhotoPlacement p = PlaceReceivedPhoto(source, saved("IMG_0001.JPG"), SameNameMode::Replace);
    // Replace gives up with EISDIR's text as the cause; the received file stays untouched and
    // replaced/ is never created.
    EXPECT_EQ(p.result, Result::Failed);
    EXPECT_EQ(p.cause, vt::ErrorText(EISDIR));
    EXPECT_EQ(readFileBytes(source), kNew.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(path("replaced")));
    // Keep-both passes it by.
    p = PlaceReceivedPhoto(source, saved("IMG_0001.JPG"), SameNameMode::KeepBoth);
    // Keep-both treats the folder as a taken name and numbers the photo, which lands in
    // IMG_0001_2.JPG, so a fresh source is written below.
    EXPECT_EQ(p.result, Result::KeptBoth);
    EXPECT_EQ(readFileBytes(saved("IMG_0001_2.JPG")), kNew.toUtf8());

    // The save folder gone.
    source = received(kNew, QStringLiteral("IMG_0002.JPG"));
    for (const SameNameMode mode : { SameNameMode::Replace, SameNameMode::KeepBoth }) {
        // A target inside a folder that does not exist fails with ENOENT in both modes; a failure
        // leaves the source in place, so the same source serves both.
        p = PlaceReceivedPhoto(source, path("gone/IMG_0002.JPG"), mode);
        EXPECT_EQ(p.result, Result::Failed);
        EXPECT_EQ(p.cause, vt::ErrorText(ENOENT));
        EXPECT_EQ(readFileBytes(source), kNew.toUtf8());
    }

    // "replaced" cannot be made (a file holds its name): the older photo is not replaced.
    writeFileBytes(path("replaced"), "in the way");
    writeFileBytes(saved("IMG_0002.JPG"), kOld.toUtf8());
    p = PlaceReceivedPhoto(source, saved("IMG_0002.JPG"), SameNameMode::Replace);
    EXPECT_EQ(p.result, Result::Failed);
    EXPECT_TRUE(p.cause.startsWith(path("replaced") + QStringLiteral(": ")))
        << p.cause.toStdString();
    // Both photos stay exactly where they were.
    EXPECT_EQ(readFileBytes(saved("IMG_0002.JPG")), kOld.toUtf8());
    EXPECT_EQ(readFileBytes(source), kNew.toUtf8());
}

// The save folder on another file system than the station's folder: the older photo is copied
// into "replaced/", the newer one copied in beside its name and swapped in whole.
TEST_F(PhotoPlacementTest, ReplacingAcrossFileSystemsKeepsTheOlderPhotoWhole)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/vt-placement-XXXXXX"));
    // Without a temporary folder on a different device there is no second file system to place
    // across, so the test is skipped.
    if (!other.isValid() || deviceOf(other.path()) == deviceOf(QDir::currentPath()))
        GTEST_SKIP() << "no second file system at /dev/shm";
    // Two real JPEGs of different sizes, so older and newer never compare equal and the newer one
    // is never taken for a resend.
    const QByteArray older = makeJpeg(400, 300);
    const QByteArray newer = makeJpeg(300, 400);
    const QString target = other.filePath(QStringLiteral("IMG_0001.JPG"));
    writeFileBytes(target, older);
    const QString source = received(QString());
    writeFileBytes(source, newer);

    std::vector<PlacementStep> steps;
    const PhotoPlacement p = PlaceReceivedPhoto(
        source, target, SameNameMode::Replace, [&](PlacementStep s) { steps.push_back(s); });
    EXPECT_EQ(p.result, Result::Replaced) << p.cause.toStdString();
    EXPECT_EQ(steps,
        (std::vector { PlacementStep::KeepOlder, PlacementStep::SwapIn, PlacementStep::CopyIn,
            PlacementStep::SwapInCopy, PlacementStep::RemoveSource }));
    EXPECT_EQ(readFileBytes(target), newer);
    EXPECT_EQ(readFileBytes(p.keptPath), older);
    EXPECT_FALSE(QFileInfo::exists(source));
    // Only the photo's own name is left in the other folder, so no temporary copy remains beside
    // it.
    EXPECT_EQ(namesIn(other.path()), QStringList { "IMG_0001.JPG" });
}

// A station killed before any step of a placement (a child process ends with _exit there, as a
// SIGKILL would leave the files) has lost neither photo: each is whole in the save folder,
// "replaced/" or the image folder, the name in the save folder holds one of the two whole, and
// the placement done again when the photo is sent again ends as an uninterrupted one does.
TEST_F(PhotoPlacementTest, StationKilledBeforeAnyStepLosesNeitherPhoto)
{
    // Unlike the test above, a missing second file system does not skip the test; only the two
    // extra layouts are left out.
    QTemporaryDir other(QStringLiteral("/dev/shm/vt-placement-XXXXXX"));
    const bool secondFileSystem
        = other.isValid() && deviceOf(other.path()) != deviceOf(QDir::currentPath());
    const QByteArray older = makeJpeg(320, 240);
    const QByteArray newer = makeJpeg(240, 320);

    struct Layout {
        const char* label;
        SameNameMode mode;
        QString saveFolder;
    };
    std::vector<Layout> layouts { { "replace, one file system", SameNameMode::Replace,
                                      path("save") },
        { "keep both, one file system", SameNameMode::KeepBoth, path("save") } };
    if (secondFileSystem) {
        layouts.push_back(
            { "replace, save folder on another file system", SameNameMode::Replace, other.path() });
        layouts.push_back({ "keep both, save folder on another file system", SameNameMode::KeepBoth,
            other.path() });
    }

    int killsTried = 0;
    for (const Layout& layout : layouts) {
        // killAt counts up until the child runs every step without reaching it, so each layout
        // gets one attempt per step plus one complete run.
        for (int killAt = 0;; ++killAt) {
            SCOPED_TRACE(
                std::string(layout.label) + ", killed before step " + std::to_string(killAt));
            QDir(layout.saveFolder).removeRecursively();
            QDir(path("replaced")).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(layout.saveFolder));
            const QString target = layout.saveFolder + QStringLiteral("/IMG_0001.JPG");
            writeFileBytes(target, older);
            const QString source = path("image/IMG_0001.JPG.JPG");
            writeFileBytes(source, newer);

            // Each attempt runs in a forked child, so _exit can stop it mid-placement without
            // running destructors, exit handlers or stdio flushing, leaving the files as a hard
            // kill would.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int step = 0;
                PlaceReceivedPhoto(source, target, layout.mode, [&](PlacementStep) {
                    // The callback runs before the step it names, so killAt = 0 stops the child
                    // before its first step, and exit status 9 marks a kill.
                    if (step++ == killAt)
                        ::_exit(9);
                });
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The child must end through one of its two _exit calls; status 0 means it ran every
            // step.
            ASSERT_TRUE(WIFEXITED(status));
            const bool killed = WEXITSTATUS(status) == 9;

            QList<QByteArray> everything = filesUnder(layout.saveFolder).values();
            everything += filesUnder(path("replaced")).values();
            everything += filesUnder(path("image")).values();
            // Neither photo may be lost or torn: each must appear whole somewhere among the save
            // folder, replaced/ and the image folder.
            EXPECT_TRUE(everything.contains(older));
            EXPECT_TRUE(everything.contains(newer));
            const QByteArray atName = readFileBytes(target);
            EXPECT_TRUE(atName == older || atName == newer);
            for (const QString& name : namesIn(layout.saveFolder)) {
                const QByteArray bytes = readFileBytes(layout.saveFolder + QLatin1Char('/') + name);
                // Files ending in .vt-incoming are exempt from the wholeness check; every other
                // file in the save folder must hold one photo whole.
                if (!name.endsWith(QLatin1String(".vt-incoming"))) {
                    EXPECT_TRUE(bytes == older || bytes == newer) << name.toStdString();
                }
            }

            // The sender, told nothing, sends the photo again.
            if (!QFileInfo::exists(source))
                writeFileBytes(source, newer);
            const PhotoPlacement again = PlaceReceivedPhoto(source, target, layout.mode);
            // The repeated placement must end as an uninterrupted one would: no failure, source
            // gone, and no leftover temporary file, since the save folder is compared whole.
            EXPECT_NE(again.result, Result::Failed) << again.cause.toStdString();
            EXPECT_FALSE(QFileInfo::exists(source));
            const QMap<QString, QByteArray> inSave = filesUnder(layout.saveFolder);
            if (layout.mode == SameNameMode::Replace) {
                EXPECT_EQ(inSave, (QMap<QString, QByteArray> { { "IMG_0001.JPG", newer } }));
                const QList<QByteArray> kept = filesUnder(path("replaced")).values();
                EXPECT_FALSE(kept.isEmpty());
                // More than one kept file is allowed, but each one must be the older photo.
                for (const QByteArray& bytes : kept)
                    EXPECT_EQ(bytes, older);
            } else {
                EXPECT_EQ(inSave,
                    (QMap<QString, QByteArray> {
                        { "IMG_0001.JPG", older }, { "IMG_0001_2.JPG", newer } }));
            }
            if (!killed)
                break;
            ++killsTried;
        }
    }
    // Kills are counted over every layout. The two layouts on one file system announce 3 steps
    // between them. With a second file system, replace there announces the 5 steps seen in the
    // cross-file-system test, so 9 = 3 + 5 + 1 leaves one step for keep-both there.
    EXPECT_EQ(killsTried, secondFileSystem ? 9 : 3);
}
