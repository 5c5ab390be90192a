/*
 * Starts the station window while its listen port is already held by another socket. It checks
 * that the listener failure shows as a red notice laid over the top of the preview, not as a
 * message box or modal window. It also checks that a later warning replaces the notice's text and
 * colour, and that the notice hides after its show time or at a click.
 */
#include "Loopback.h"
#include "TestWindow.h"
#include "WindowTestSupport.h"
#include "console/Alerts.h"
#include "core/Settings.h"
#include "platform/Socket.h"
#include "views/PhotoViews.h"
#include "views/PreviewFrame.h"
#include "window/AlertNotice.h"
#include "window/VantegoTransmissionDlg.h"

#include <QCheckBox>
#include <QTest>

class AlertNoticeTest : public StationTest {
protected:
    void SetUp() override
    {
        // The application must exist before any widget; the station folders need the temporary
        // directory made by StationTest::SetUp.
        testApplication();
        StationTest::SetUp();
        makeStationFolders();
    }

    void TearDown() override
    {
        // The window is destroyed before StationTest::TearDown clears the hooks and leaves the
        // directory.
        m_dlg.reset();
        StationTest::TearDown();
    }

    void openWindow() { m_dlg = OpenTestWindow(m_boxes, m_answer); }

    std::unique_ptr<CVantegoTransmissionDlg> m_dlg;
    std::vector<MessageBoxRequest> m_boxes;
    // Bound by reference into the window's message box handler, so it lives as long as the
    // fixture.
    const QMessageBox::StandardButton m_answer = QMessageBox::Ok;
};

TEST_F(AlertNoticeTest, ListenerFailureShowsANoticeOverThePreviewThatAsksNothing)
{
    // Port 0 lets the system pick a free port; keeping this listener open makes the station's
    // listen on that port fail.
    const int taken = vt::OpenListener("127.0.0.1", 0);
    ASSERT_GE(taken, 0);
    WriteSettingsValue(
        QStringLiteral("Socket"), QStringLiteral("port"), QString::number(vt::LocalPort(taken)));
    openWindow();
    CAlertNotice* notice = m_dlg->alertNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    // The failure appears only after event processing, so the test pumps events until the notice
    // is visible.
    QTest::mouseClick(m_dlg->allowConnectBox(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return notice->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(
        notice->text().startsWith(QStringLiteral("无法监听端口 %1:").arg(vt::LocalPort(taken))))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->styleSheet().contains(QStringLiteral("#c62828"))); // an error: red
    // None of these may happen: no modal window, no recorded message box, no focus taken.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(notice->hasFocus());
    // Over the top of the preview, inside it.
    const QRect preview = m_dlg->photoViews()->previewFrame()->geometry();
    EXPECT_TRUE(preview.contains(notice->geometry())) << notice->geometry().top();
    EXPECT_EQ(notice->geometry().top(), preview.top());
    EXPECT_LT(notice->height(), preview.height() / 4);
    vt::CloseSocket(taken);

    // A warning replaces it in amber; it hides itself after its time, or at a click.
    notice->setShowMs(50);
    notice->ShowAlert(AlertName::DiskLow, QStringLiteral("保存目录空间不足"));
    EXPECT_EQ(notice->text(), QStringLiteral("保存目录空间不足"));
    EXPECT_TRUE(notice->styleSheet().contains(QStringLiteral("#ffb300")));
    EXPECT_TRUE(pumpUntil([&] { return !notice->isVisible(); }, std::chrono::seconds(5)));
    notice->setShowMs(CAlertNotice::kShowMs);
    notice->ShowAlert(AlertName::PrintStuck, QStringLiteral("打印请求滞留:1"));
    QTest::mouseClick(notice, Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
}
