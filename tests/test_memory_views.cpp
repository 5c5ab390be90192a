/*
 * Checks the two ways CMemoryViews keeps what the station shows. In counting mode each call only
 * bumps a count, plus the last shown picture, while the observer still hears every call.
 * Default-constructed views record every call in order. In both modes, reset and clear must bring
 * the counts back to zero.
 */
#include "core/MemoryViews.h"

#include <gtest/gtest.h>

namespace {

QString photoPath(int i)
{
    // Six digits with zero fill, so photoPath(42) ends in IMG_000042.JPG.
    return QStringLiteral("/srv/photos/save/IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0'));
}

} // namespace

TEST(MemoryViewsTest, CountingModeKeepsCountsAndTheLastPictureNotEveryPhoto)
{
    // Ten thousand calls per view would make any stored list obvious; counting mode must keep its
    // lists empty regardless.
    constexpr int kPhotos = 10000;
    CMemoryViews views(CMemoryViews::Mode::Counting);
    int thumbnailLines = 0;
    QString lastLine;
    views.setObserver([&](const QString& line) {
        if (line.startsWith(QLatin1String("thumbnail: ")))
            ++thumbnailLines;
        lastLine = line;
    });
    for (int i = 0; i < kPhotos; ++i) {
        views.MakeThumbnail(photoPath(i));
        views.ShowPicture(photoPath(i));
        views.AppendFailedRow(QStringLiteral("IMG_%1.JPG").arg(i));
        views.ShowWriteFailure(3);
    }

    EXPECT_TRUE(views.thumbnails().isEmpty());
    EXPECT_TRUE(views.shownPictures().isEmpty());
    EXPECT_TRUE(views.failedRows().isEmpty());
    EXPECT_TRUE(views.writeFailures().empty());
    EXPECT_EQ(views.ThumbnailCount(), kPhotos);
    EXPECT_EQ(views.shownPictureCount(), kPhotos);
    EXPECT_EQ(views.lastShownPicture(), photoPath(kPhotos - 1));
    EXPECT_EQ(views.failedRowCount(), kPhotos);
    EXPECT_EQ(views.writeFailureCount(), kPhotos);
    // The observer still hears of every change.
    EXPECT_EQ(thumbnailLines, kPhotos);
    // ShowWriteFailure(3) is the loop's last call, so its line is the last one the observer hears.
    EXPECT_EQ(lastLine, QStringLiteral("写入失败的原因是:3"));

    views.ResetThumbnails();
    views.ClearFailedRows();
    EXPECT_EQ(views.ThumbnailCount(), 0);
    EXPECT_EQ(views.failedRowCount(), 0);
}

TEST(MemoryViewsTest, RecordingModeKeepsEveryCallInOrder)
{
    // With no mode given, the views must keep every call, as the assertions below require.
    CMemoryViews views;
    for (int i = 0; i < 3; ++i) {
        views.MakeThumbnail(photoPath(i));
        views.ShowPicture(photoPath(i));
        views.AppendFailedRow(QString::number(i));
        views.ShowWriteFailure(i);
    }
    const QStringList paths { photoPath(0), photoPath(1), photoPath(2) };
    EXPECT_EQ(views.thumbnails(), paths);
    EXPECT_EQ(views.shownPictures(), paths);
    EXPECT_EQ(views.failedRows(), (QStringList { "0", "1", "2" }));
    EXPECT_EQ(views.writeFailures(), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(views.ThumbnailCount(), 3);
    EXPECT_EQ(views.lastShownPicture(), photoPath(2));
    views.ResetThumbnails();
    EXPECT_TRUE(views.thumbnails().isEmpty());
    EXPECT_EQ(views.ThumbnailCount(), 0);
}
