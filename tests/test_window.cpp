/*
 * Tests the station's main window from start to finish. Each WindowTest builds a fresh
 * CVantegoTransmissionDlg in the empty working directory that StationTest provides, waits for its
 * start-up scan of the save folder, then drives its controls with QTest and talks to its listener
 * through TestClient on a loopback port. OpenTestWindow is handed m_boxes and m_answer: every
 * message box the window asks for is read back from m_boxes, and m_answer is set before any action
 * that asks a question. Client exchanges run inside runWhilePumping, so the window keeps handling
 * station events while the lambda's blocking calls wait. Two tests start processes: one reruns
 * this binary filtered to a child test that closes under load, and one starts the real program and
 * terminates it.
 */
#include "DecodeThreadRecorder.h"
#include "Loopback.h"
#include "SendOnePhoto.h"
#include "TestWindow.h"
#include "WindowTestSupport.h"
#include "core/OperationLog.h"
#include "core/Settings.h"
#include "platform/LocalAddresses.h"
#include "platform/Socket.h"
#include "server/ServerState.h"
#include "store/ImageFolderScanner.h"
#include "store/SaveFolderChoice.h"
#include "views/ClientList.h"
#include "views/DecodedPhoto.h"
#include "views/FailedPhotoList.h"
#include "views/PhotoViews.h"
#include "views/PictureInfoLabel.h"
#include "views/StatusCombo.h"
#include "window/VantegoTransmissionDlg.h"
#include "window/WindowLayout.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
namespace {

// Status cell text of a client whose session is accepted.
const QString kReceive = QStringLiteral("接收");
// Status cell text that, once picked in the editor, makes the session end at the client's next
// message.
const QString kRefuse = QStringLiteral("拒收");
// Carries the loopback port from the parent test to the child process;
// WindowShutdownChild.ClosesUnderLoad skips itself unless this variable is set.
const char* const kShutdownChildVariable = "VT_WINDOW_SHUTDOWN_CHILD";

// The System/Action run marker: "Start" while the program runs, "Close" only after a confirmed
// exit, so a killed run leaves "Start".
QString runMarker()
{
    return ReadRunMarker(QStringLiteral("System"), QStringLiteral("Action"));
}

// Counts today's log entries that equal message exactly; the tests compare with 1, so a thread-end
// line written twice also fails.
int logCount(const QString& message)
{
    return int(todaysLogMessages().count(message));
}

} // namespace

// A fresh window in an empty working directory; message boxes are answered by the test.
class WindowTest : public StationTest {
protected:
    void SetUp() override
    {
        // The test application object is created before the base fixture runs, so that widgets can
        // be built in any test.
        testApplication();
        StationTest::SetUp();
    }

    void TearDown() override
    {
        // The window, and with it its station, is destroyed before StationTest::TearDown runs.
        m_dlg.reset();
        StationTest::TearDown();
    }

    // Dereferences m_dlg, so it is valid only after openWindow.
    CStation& station() { return m_dlg->station(); }

    // Builds and opens the window; waits for the start-up scan of the save folder to end, since
    // it works on the window's views.
    void openWindow()
    {
        // A failed ASSERT here returns only from this helper, and the calling test goes on with
        // whatever m_dlg holds.
        m_dlg = OpenTestWindow(m_boxes, m_answer);
        ASSERT_TRUE(pumpUntil([] { return logCount(QStringLiteral("检查保存目录线程结束")) == 1; },
            std::chrono::seconds(10)));
    }

    // Connects on the configured port and reads the greeting.
    static void connectClient(TestClient& client, quint16 port)
    {
        ASSERT_TRUE(client.connectTo(port));
        // The greeting is eight bytes including the trailing NUL, which is why the expected array
        // is built with an explicit length.
        ASSERT_EQ(client.read(8), QByteArray("vantego\0", 8));
    }

    // Sends one message and reads a reply of a fixed length, e.g. "vantego" is answered by the 12
    // bytes "connect_okok".
    static QByteArray ask(TestClient& client, const QByteArray& message, int replyBytes)
    {
        client.send(message);
        return client.read(replyBytes);
    }

    // A client's row, found by its address.
    int rowOf(const QString& address) const
    {
        CClientList* list = m_dlg->clientList();
        // Searches from the last row upward, so a client row appended below the local-address rows
        // is found without passing them; -1 means the row is gone, which tests use to see that a
        // session ended.
        for (int row = list->rowCount() - 1; row >= 0; --row) {
            if (list->ClientRowText(row, 0) == address)
                return row;
        }
        return -1;
    }

    // The row of a client whose session has begun: the list follows the station's events.
    int waitForRowOf(const QString& address) const
    {
        // The outcome of the wait is ignored: after 5 seconds without a row this still returns -1,
        // and callers assert on the row themselves.
        pumpUntil([&] { return rowOf(address) >= 0; }, std::chrono::seconds(5));
        return rowOf(address);
    }

    // Clicks on the first row are ignored: make sure a client's row is not the first.
    void ensureLocalRow()
    {
        // A placeholder row is added only when no local address produced a row, so any client row
        // lands at index 1 or later.
        if (m_dlg->clientList()->rowCount() == 0)
            m_dlg->clientList()->AppendClientRow(
                QStringLiteral("10.255.0.1"), QStringLiteral("本机"));
    }

    // Creates the station folders, stores a free loopback port as Socket/port, and stores the
    // receive size that SendOnePhoto is given as well.
    quint16 configurePort()
    {
        makeStationFolders();
        const quint16 port = LoopbackFreePort();
        WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"), QString::number(port));
        // The whole photo in one receive: the session pauses for every piece it finds waiting.
        WriteSettingsValue(
            QStringLiteral("Socket"), QStringLiteral("byte"), QStringLiteral("1048576"));
        return port;
    }

    // Null until openWindow has run.
    std::unique_ptr<CVantegoTransmissionDlg> m_dlg;
    // Every message box request the window made, in order; tests clear it when they need to count
    // the boxes of a single step.
    std::vector<MessageBoxRequest> m_boxes;
    // The answer given to every question until a test changes it; No keeps the window running.
    QMessageBox::StandardButton m_answer = QMessageBox::No;
};

TEST_F(WindowTest, FirstStartCreatesTheFoldersTheLogEntryAndTheStartMarkerOnly)
{
    // On first start the defaults 6000 and 64 are in force and shown although SourcePath.ini is
    // never written.
    openWindow();

    EXPECT_TRUE(QFileInfo(path("Config")).isDir());
    EXPECT_TRUE(QFileInfo(path("Config/LOG")).isDir());
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("打开软件")));
    EXPECT_EQ(runMarker(), QStringLiteral("Start"));
    EXPECT_FALSE(QFile::exists(path("Config/SourcePath.ini")));
    EXPECT_EQ(station().settings().m_nPort, 6000);
    EXPECT_EQ(station().settings().m_nRecvSize, 64);
    // The values in force, though nothing is stored yet.
    EXPECT_EQ(m_dlg->portEdit()->text(), QStringLiteral("6000"));
    EXPECT_EQ(m_dlg->rateEdit()->text(), QStringLiteral("64"));
    EXPECT_TRUE(m_dlg->saveFolderEdit()->text().isEmpty());
    EXPECT_TRUE(m_dlg->initialized());

    EXPECT_TRUE(m_dlg->isMaximized());
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Vantego | Transmission V1.0"));
    EXPECT_FALSE(m_dlg->allowConnectBox()->isChecked());
    EXPECT_EQ(m_dlg->allowConnectBox()->text(), QStringLiteral("允许连接"));
    EXPECT_FALSE(m_dlg->progressBar()->isVisible());
    EXPECT_EQ(m_dlg->progressBar()->maximum(), 16960);

    CClientList* clients = m_dlg->clientList();
    // Both client columns take half of the contents width, and the failed list's only column takes
    // the whole of that same width.
    const int half = clients->contentsRect().width() / 2;
    EXPECT_EQ(clients->horizontalHeaderItem(0)->text(), QStringLiteral("IP地址"));
    EXPECT_EQ(clients->horizontalHeaderItem(1)->text(), QStringLiteral("状态"));
    EXPECT_EQ(clients->columnWidth(0), half);
    EXPECT_EQ(clients->columnWidth(1), half);
    EXPECT_EQ(
        m_dlg->failedList()->horizontalHeaderItem(0)->text(), QStringLiteral("接收失败的照片"));
    EXPECT_EQ(m_dlg->failedList()->columnWidth(0), clients->contentsRect().width());

    // One row for each local IPv4 address, in the order they are returned, each marked "本机".
    const QStringList local = vt::LocalIPv4Addresses();
    ASSERT_EQ(clients->rowCount(), local.size());
    for (int row = 0; row < local.size(); ++row) {
        EXPECT_EQ(clients->ClientRowText(row, 0), local[row]);
        EXPECT_EQ(clients->ClientRowText(row, 1), QStringLiteral("本机"));
    }
}

TEST_F(WindowTest, LayoutPlacesTheSixControlsByTheClientArea)
{
    // Worked numbers at 1600x900: the preview starts at x 310 (10 margin + 290 list + 10 gap) and
    // is 1600 − 310 − 10 = 1280 wide; it ends at y 650 and the thumbnails begin at 660. The failed
    // list starts at 70 + 280 + 10 = 360, and the picture information at 360 + 162 + 10 = 532. The
    // progress bar is 10 pixels narrower than the preview on each side.
    const WindowLayout layout = ComputeLayout(QSize(1600, 900));
    EXPECT_EQ(layout.clientList, QRect(10, 70, 290, 280));
    EXPECT_EQ(layout.preview, QRect(310, 70, 1280, 580));
    EXPECT_EQ(layout.progress, QRect(320, 635, 1260, 10));
    EXPECT_EQ(layout.thumbnails, QRect(10, 660, 1580, 210));
    EXPECT_EQ(layout.failedList, QRect(10, 360, 290, 162));
    EXPECT_EQ(layout.pictureInfo, QRect(10, 532, 290, 116));

    // Where the picture information fits at its fixed place, the places stay the fixed ones.
    EXPECT_EQ(ComputeLayout(QSize(1600, 900), 116).pictureInfo, QRect(10, 532, 290, 116));
    EXPECT_EQ(ComputeLayout(QSize(1600, 900), 116).failedList, QRect(10, 360, 290, 162));

    // A very small window: what comes out negative is 0.
    const WindowLayout tiny = ComputeLayout(QSize(200, 300));
    EXPECT_EQ(tiny.preview, QRect(310, 70, 0, 0));
    EXPECT_EQ(tiny.progress, QRect(320, 35, 0, 10));
    EXPECT_EQ(tiny.pictureInfo, QRect(10, 532, 290, 0));
}

namespace {

// What the operator must be able to see of the window at one size: every control inside the
// window, none over another (the progress bar lies inside the preview's lower edge on purpose),
// the picture information tall enough for its text.
void expectNothingOverlaps(const QList<std::pair<const char*, QRect>>& controls, QSize client,
    int infoHeight, const std::string& what)
{
    // Each pair is compared once, since j starts after i.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const auto& [name, rect] = controls[i];
        EXPECT_TRUE(QRect(QPoint(0, 0), client).contains(rect)) << what << " " << name;
        EXPECT_FALSE(rect.isEmpty()) << what << " " << name;
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const auto& [other, otherRect] = controls[j];
            // Only the order preview-then-progress is excused, so every list passed in must name
            // "preview" before "progress"; both callers do.
            const bool barInPreview
                = std::string(name) == "preview" && std::string(other) == "progress";
            if (!barInPreview) {
                EXPECT_FALSE(rect.intersects(otherRect)) << what << " " << name << " " << other;
            }
        }
        // Only the control named "pictureInfo" must be at least infoHeight tall.
        if (std::string(name) == "pictureInfo") {
            EXPECT_GE(rect.height(), infoHeight) << what;
        }
    }
}

} // namespace

// The client areas of the common screens, with and without a title bar and a panel.
TEST_F(WindowTest, LayoutOverlapsNothingOnLaptopAndDesktopScreens)
{
    // Each common width at its full height and at 63 pixels less (768 against 705, for example),
    // plus the window's minimum size.
    const QSize sizes[] = { { 1024, 768 }, { 1024, 705 }, { 1366, 768 }, { 1366, 705 },
        { 1600, 900 }, { 1600, 837 }, { 1920, 1080 }, { 1920, 1017 }, kMinimumWindowSize };
    for (const QSize& size : sizes) {
        const std::string what = std::to_string(size.width()) + "x" + std::to_string(size.height());
        // The layout is checked for a short and a tall picture information text.
        for (int infoHeight : { 110, 130 }) {
            const WindowLayout l = ComputeLayout(size, infoHeight);
            expectNothingOverlaps({ { "clientList", l.clientList }, { "failedList", l.failedList },
                                      { "pictureInfo", l.pictureInfo }, { "preview", l.preview },
                                      { "progress", l.progress }, { "thumbnails", l.thumbnails },
                                      { "consoleButton", l.consoleButton } },
                size, infoHeight, what);
            EXPECT_GE(l.clientList.height(), kMinimumListHeight) << what;
            EXPECT_GE(l.failedList.height(), kMinimumListHeight) << what;
        }
    }

    // The real window: the top row too, with the font it has.
    openWindow();
    // Wide enough for the top row, whatever its font.
    EXPECT_GE(m_dlg->minimumWidth(), kMinimumWindowSize.width());
    EXPECT_EQ(m_dlg->minimumHeight(), kMinimumWindowSize.height());
    EXPECT_LE(m_dlg->minimumWidth(), 1024);
    QLabel* info = m_dlg->photoViews()->pictureInfo();
    // The information label must hold seven lines in its own font.
    const int lines = 7 * QFontMetrics(info->font()).lineSpacing();
    // The window opens maximized, so it is first made normal for resize to set the size asked for.
    m_dlg->showNormal();
    for (const QSize& wanted : sizes) {
        // Sizes below the window's minimum are raised to it, so a width under the minimum width is
        // tested at that minimum instead.
        const QSize size = wanted.expandedTo(m_dlg->minimumSize());
        const std::string what = std::to_string(size.width()) + "x" + std::to_string(size.height());
        m_dlg->resize(size);
        // The new size can arrive through the event loop, so the test waits for it before reading
        // any geometry.
        ASSERT_TRUE(pumpUntil([&] { return m_dlg->size() == size; }, std::chrono::seconds(5)))
            << what;
        QList<std::pair<const char*, QRect>> controls = {
            { "clientList", m_dlg->clientList()->geometry() },
            { "failedList", m_dlg->failedList()->geometry() },
            { "pictureInfo", info->geometry() },
            { "preview", m_dlg->photoViews()->previewFrame()->geometry() },
            { "progress", m_dlg->progressBar()->geometry() },
            { "thumbnails", m_dlg->photoViews()->thumbnailStrip()->geometry() },
            { "saveFolder", m_dlg->saveFolderEdit()->geometry() },
            { "choose", m_dlg->chooseFolderButton()->geometry() },
            { "clearData", m_dlg->clearDataButton()->geometry() },
            { "port", m_dlg->portEdit()->geometry() },
            { "rate", m_dlg->rateEdit()->geometry() },
            { "allow", m_dlg->allowConnectBox()->geometry() },
            { "webConsole", m_dlg->webConsoleButton()->geometry() },
        };
        expectNothingOverlaps(controls, size, lines, what);
    }
}

TEST_F(WindowTest, SwitchTurnsTheListenerOnOffAndOnAgain)
{
    const quint16 port = configurePort();
    openWindow();
    QCheckBox* allow = m_dlg->allowConnectBox();

    // The first click turns the listener on.
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_TRUE(allow->isChecked());
    EXPECT_TRUE(station().server().m_bAllowConnect);
    runWhilePumping([&] {
        TestClient client;
        connectClient(client, port);
        EXPECT_EQ(ask(client, "vantego", 12), QByteArray("connect_okok"));
        // "disconnect" is answered by the two bytes "Di", after which the station closes the
        // connection.
        client.send("disconnect");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
        EXPECT_TRUE(client.closedByPeer());
    });
    // The client's row goes once its session has ended.
    EXPECT_TRUE(
        pumpUntil([&] { return rowOf(QStringLiteral("127.0.0.1")) < 0; }, std::chrono::seconds(5)));

    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_FALSE(allow->isChecked());
    EXPECT_FALSE(station().server().m_bAllowConnect);
    runWhilePumping([&] {
        TestClient client;
        // With the switch off, a connection attempt fails within 300 ms.
        EXPECT_FALSE(client.connectTo(port, 300));
    });

    // A third click must open the same port again after it was closed.
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_TRUE(station().server().m_bAllowConnect);
    runWhilePumping([&] {
        TestClient client;
        connectClient(client, port);
        client.send("disconnect");
        EXPECT_EQ(client.read(2), QByteArray("Di"));
    });
}

TEST_F(WindowTest, SwitchOnATakenPortTurnsRedAndSaysWhy)
{
    makeStationFolders();
    // Port 0 lets the system pick a free port; storing that taken port makes the window's listener
    // fail to bind.
    const int taken = vt::OpenListener("127.0.0.1", 0);
    ASSERT_GE(taken, 0);
    WriteSettingsValue(
        QStringLiteral("Socket"), QStringLiteral("port"), QString::number(vt::LocalPort(taken)));
    openWindow();
    QCheckBox* allow = m_dlg->allowConnectBox();
    const QColor normal = allow->palette().color(QPalette::WindowText);

    QTest::mouseClick(allow, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The box is refreshed from the listener's state on every poll, since the bind fails
            // away from the click.
            m_dlg->showListenerStatus();
            return !allow->toolTip().isEmpty();
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(allow->toolTip().startsWith(QStringLiteral("无法监听端口:")));
    EXPECT_EQ(allow->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The box stays checked: the failure is shown in red and in the tooltip instead.
    EXPECT_TRUE(allow->isChecked());

    // Switched off, the box looks as it always does.
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_TRUE(allow->toolTip().isEmpty());
    EXPECT_EQ(allow->palette().color(QPalette::WindowText), normal);
    // Releases the port that was held to cause the failure.
    vt::CloseSocket(taken);
}

TEST_F(WindowTest, ClientRefusedInTheEditorIsEndedAtItsThirdMessage)
{
    const quint16 port = configurePort();
    openWindow();
    ensureLocalRow();
    // Turns the listener on without a click.
    m_dlg->OnClickedAllowConnect();

    TestClient client;
    runWhilePumping([&] {
        connectClient(client, port);
        EXPECT_EQ(ask(client, "vantego", 12), QByteArray("connect_okok"));
        EXPECT_EQ(ask(client, "on_line", 4), QByteArray("okok"));
    });
    const int row = waitForRowOf(QStringLiteral("127.0.0.1"));
    // Row 1 or below, because clicks on the first row are ignored.
    ASSERT_GE(row, 1) << "the row needs a local-address row above it";
    EXPECT_EQ(m_dlg->clientList()->ClientRowText(row, 1), kReceive);

    // The operator picks "拒收" in the state cell's drop-down.
    CClientList* list = m_dlg->clientList();
    // Opens the state cell's editor; index 1 is the entry for refusing.
    list->OnClickClientList(row, 1);
    ASSERT_TRUE(list->editorOpen());
    list->statusEditor()->setCurrentIndex(1);
    // Closing the popup makes the editor commit its choice and close, which the wait below sees.
    list->statusEditor()->hidePopup();
    ASSERT_TRUE(pumpUntil([&] { return !list->editorOpen(); }, std::chrono::seconds(5)));
    EXPECT_EQ(list->ClientRowText(row, 1), kRefuse);

    runWhilePumping([&] {
        // The third message, keep_on_line, is answered "Di" rather than "okok" once the client is
        // refused.
        EXPECT_EQ(ask(client, "keep_on_line", 2), QByteArray("Di"));
        EXPECT_TRUE(client.closedByPeer());
    });
    EXPECT_TRUE(
        pumpUntil([&] { return rowOf(QStringLiteral("127.0.0.1")) < 0; }, std::chrono::seconds(5)));
}

TEST_F(WindowTest, RightDoubleClickOnTheAddressCutsTheSessionOffAndRemovesTheRow)
{
    const quint16 port = configurePort();
    openWindow();
    ensureLocalRow();
    m_dlg->OnClickedAllowConnect();

    TestClient client;
    runWhilePumping([&] {
        connectClient(client, port);
        EXPECT_EQ(ask(client, "vantego", 12), QByteArray("connect_okok"));
        EXPECT_EQ(ask(client, "on_line", 4), QByteArray("okok"));
        EXPECT_EQ(ask(client, "keep_on_line", 4), QByteArray("okok"));
    });
    const int row = waitForRowOf(QStringLiteral("127.0.0.1"));
    ASSERT_GE(row, 1);
    const int rowsBefore = m_dlg->clientList()->rowCount();

    CClientList* list = m_dlg->clientList();
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    // A right double click in the address cell at its centre.
    QTest::mouseDClick(list->viewport(), Qt::RightButton, {}, cell.center());
    // The row is removed during the click itself, before any events are pumped.
    EXPECT_EQ(list->rowCount(), rowsBefore - 1);
    EXPECT_EQ(rowOf(QStringLiteral("127.0.0.1")), -1);

    runWhilePumping([&] { EXPECT_TRUE(client.closedByPeer()); });
    // The click sets m_bClientDropped; the flag going false shows the session has really ended.
    EXPECT_TRUE(
        pumpUntil([&] { return !station().server().m_bClientDropped; }, std::chrono::seconds(5)))
        << "the session clears the flag when it ends";
}

TEST_F(WindowTest, ExitQuestionNoKeepsRunningYesLogsAndMarksClose)
{
    openWindow();
    QSignalSpy exits(m_dlg.get(), &CVantegoTransmissionDlg::exitConfirmed);

    // Enter and Esc do not end the program and ask nothing.
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    QTest::keyClick(m_dlg.get(), Qt::Key_Return);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_TRUE(m_boxes.empty());

    m_answer = QMessageBox::No;
    // close returns false when the question is answered No.
    EXPECT_FALSE(m_dlg->close());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("确定要退出吗？"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(m_boxes[0].defaultButton, QMessageBox::No);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_FALSE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
    EXPECT_EQ(runMarker(), QStringLiteral("Start"));
    EXPECT_EQ(exits.count(), 0);

    // Set directly so that the Yes path can be seen to clear it.
    station().server().m_bAllowConnect = true;
    m_answer = QMessageBox::Yes;
    EXPECT_TRUE(m_dlg->close());
    EXPECT_FALSE(station().server().m_bAllowConnect);
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
    EXPECT_EQ(runMarker(), QStringLiteral("Close"));
    // exitConfirmed is emitted once, and only on Yes.
    EXPECT_EQ(exits.count(), 1);
}

TEST_F(WindowTest, QtsOwnDialogTextsReadInChinese)
{
    ASSERT_TRUE(InstallQtChineseTranslations()) << "Qt's Chinese translations are not installed";
    openWindow();
    // An empty handler lets the real QMessageBox appear.
    m_dlg->setMessageBoxHandler({}); // the window's own message box this time

    // The exit question, answered by a click on its "否" button as soon as it is up.
    QStringList buttons;
    QElapsedTimer waited;
    waited.start();
    // close() blocks in the box's own event loop, so a 10 ms timer looks for the modal box,
    // records its button texts and clicks No (or rejects the box if it has no No button); it gives
    // up after 10 seconds.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            QAbstractButton* no = box->button(QMessageBox::No);
            no ? no->click() : box->reject();
            answer.stop();
        } else if (waited.elapsed() > 10000) {
            answer.stop();
        }
    });
    answer.start();
    EXPECT_FALSE(m_dlg->close());
    EXPECT_TRUE(m_dlg->isVisible());
    // The buttons carry their keyboard mnemonic: "是(&Y)" reads "是(Y)".
    for (QString& text : buttons)
        text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
    // Sorted, so the order of the buttons in the box does not matter.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList { QStringLiteral("否"), QStringLiteral("是") }));

    // The folder browser's own texts.
    QFileDialog chooser(nullptr, QStringLiteral("请选择一个文件夹："));
    // Only the non-native dialog has the child widgets "lookInLabel" and "buttonBox" to inspect.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    auto* lookIn = chooser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), QStringLiteral("查找范围："));
    auto* box = chooser.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST_F(WindowTest, ReceivedPhotoAndClickedThumbnailAreDecodedOffTheWindowsThread)
{
    const quint16 port = configurePort();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), path("save"));
    const QString first = path("save/IMG_0041.jpg");
    // One photo is already there, so the start-up scan makes one thumbnail.
    writeFileBytes(first, makeJpeg(1600, 1200));
    openWindow();
    CPhotoViews* views = m_dlg->photoViews();
    ASSERT_EQ(views->thumbnailCount(), 1);

    // Records, from here on, the thread each picture decode runs on.
    const CDecodeThreadRecorder decodes;
    auto shows = [views](const QString& file) {
        return views->pictureInfo()->text().contains(QStringLiteral(" Path: %1 ").arg(file));
    };

    QTest::mouseClick(m_dlg->allowConnectBox(), Qt::LeftButton);
    const QString received = path("save/IMG_0042.jpg");
    // At the receive size configurePort stores.
    const SendStatus sent = runWhilePumping([&] {
        return SendOnePhoto(port, 1048576, QStringLiteral("IMG_0042.jpg"), makeJpeg(3000, 2000));
    });
    ASSERT_EQ(sent, SendStatus::Ok);
    ASSERT_TRUE(pumpUntil(
        [&] { return views->thumbnailCount() == 2 && shows(received); }, std::chrono::seconds(20)));
    EXPECT_EQ(views->thumbnailPath(1), received);

    QListWidget* strip = views->thumbnailStrip();
    // Clicking the first thumbnail loads the photo that was there before.
    QTest::mouseClick(
        strip->viewport(), Qt::LeftButton, {}, strip->visualItemRect(strip->item(0)).center());
    EXPECT_TRUE(pumpUntil(
        [&] { return !views->pictureLoadPending() && shows(first); }, std::chrono::seconds(20)));

    // No decode is allowed on the window's thread, and both photos must have been decoded
    // elsewhere.
    EXPECT_TRUE(decodes.onWindowThread().isEmpty())
        << decodes.onWindowThread().join(u' ').toStdString();
    EXPECT_TRUE(decodes.elsewhere().contains(received));
    EXPECT_TRUE(decodes.elsewhere().contains(first));
}

TEST_F(WindowTest, PortAndRateBoxesStoreTheirTextWhenTheyLoseTheFocus)
{
    makeStationFolders();
    openWindow();
    // Cases run in order and each one starts from the previous one's result: "  7000x" stores
    // "7000x" and puts 7000 in force; an empty text or "abc" stores nothing and refills the box
    // with 7000; "-5" is stored and in force as it stands; "0" counts as no number, so -5 stays.
    struct Case {
        QLineEdit* box;
        QString text;
        const char* key;
        // Points at the value in force in the station's settings.
        std::atomic<int>* running;
        int expected;
        const char* stored; // what the file holds afterwards
        const char* shown; // what the box shows afterwards
    } cases[] = {
        { m_dlg->portEdit(), QStringLiteral("  7000x"), "port", &station().settings().m_nPort, 7000,
            "7000x", "  7000x" },
        // No number: nothing stored, the box shows the port in force again.
        { m_dlg->portEdit(), QString(), "port", &station().settings().m_nPort, 7000, "7000x",
            "7000" },
        { m_dlg->portEdit(), QStringLiteral("abc"), "port", &station().settings().m_nPort, 7000,
            "7000x", "7000" },
        { m_dlg->rateEdit(), QStringLiteral("-5"), "byte", &station().settings().m_nRecvSize, -5,
            "-5", "-5" },
        { m_dlg->rateEdit(), QStringLiteral("0"), "byte", &station().settings().m_nRecvSize, -5,
            "-5", "-5" },
    };
    for (const Case& c : cases) {
        c.box->setText(c.text);
        // A focus-out for a Tab press stands for the operator leaving the box.
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(c.box, &leave);
        // White space around a stored value is not part of it when read back.
        EXPECT_EQ(ReadSettingsValue(QStringLiteral("Socket"), QString::fromLatin1(c.key)),
            QString::fromUtf8(c.stored))
            << c.key << " " << c.text.toStdString();
        EXPECT_EQ(c.running->load(), c.expected) << c.key;
        EXPECT_EQ(c.box->text(), QString::fromUtf8(c.shown)) << c.key;
    }
    // Its own context menu taking the focus is not leaving the box.
    m_dlg->rateEdit()->setText(QStringLiteral("128"));
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(m_dlg->rateEdit(), &popup);
    // The "128" typed before the popup took the focus was not put in force.
    EXPECT_EQ(station().settings().m_nRecvSize, -5);
}

TEST(SaveFolderChoice, InternalFolderNamesAfterTheFirstCharacterAreRefused)
{
    // Refused only where a listed internal name appears after the first character with the same
    // letter case; "Config/photos" has it at position 0 and passes, and "Pic_X" is not one of the
    // names.
    const struct {
        const char* path;
        bool refused;
    } cases[] = {
        { "/home/op/Photos/Config old", true }, { "/media/Pic_Party", true },
        { "/srv/Pic_B", true }, { "/srv/x/Pic_R/y", true }, { "/srv/Pic_S", true },
        { "/srv/Pic_T1", true }, { "/home/op/Photos/config", false }, // letter case differs
        { "/srv/Pic_X", false }, { "/", false },
        { "Config/photos", false }, // only a position after the first character counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInternalFolderPath(QString::fromUtf8(c.path)), c.refused) << c.path;
}

TEST_F(WindowTest, ChosenSaveFolderIsStoredShownAndInForceAtOnce)
{
    openWindow();
    QString chosen;
    // The chooser returns whatever chosen holds; an empty string stands for a cancelled browser.
    m_dlg->setFolderChooser([&] { return chosen; });

    // A folder named like an internal one is refused with an OK box, and nothing is stored or
    // shown.
    chosen = path("Pic_Party");
    QTest::mouseClick(m_dlg->chooseFolderButton(), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("不能选择软件内部目录，请重新选择。"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("VantegoTransmission"));
    EXPECT_EQ(m_boxes[0].buttons, QMessageBox::Ok);
    EXPECT_TRUE(ReadSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path")).isEmpty());
    EXPECT_TRUE(m_dlg->saveFolderEdit()->text().isEmpty());

    // A cancelled choice asks nothing and writes no SourcePath.ini.
    chosen.clear(); // cancelled
    m_dlg->OnChooseSaveFolder();
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_FALSE(QFile::exists(path("Config/SourcePath.ini")));

    ASSERT_TRUE(QDir().mkdir(QStringLiteral("photos")));
    // A real folder is stored, shown and in force at once, with one log entry naming it.
    chosen = path("photos");
    m_dlg->OnChooseSaveFolder();
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(ReadSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path")), chosen);
    EXPECT_EQ(m_dlg->saveFolderEdit()->text(), chosen);
    EXPECT_EQ(station().settings().m_strSourcePath.get(), chosen);
    EXPECT_EQ(logCount(QStringLiteral("保存目录已更改:") + chosen), 1);
    // The write check leaves nothing behind.
    EXPECT_TRUE(
        QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Every photo would fail with "未能移动新照片:" afterwards: the choice is refused with its cause.
TEST_F(WindowTest, AFolderThatCannotBeWrittenIsRefusedWithTheCause)
{
    openWindow();
    QString chosen;
    m_dlg->setFolderChooser([&] { return chosen; });
    // /sys takes no new files, not even from root; a folder without write permission does for
    // root, so that row only counts for an ordinary user.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("locked")));
    ASSERT_TRUE(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner));
    QStringList refused = { QStringLiteral("/sys"), path("missing") };
    // root can write into a folder without write permission, so "locked" is checked only for an
    // ordinary user.
    if (::geteuid() != 0)
        refused << path("locked");
    for (const QString& folder : refused) {
        // Cleared for each folder, so the count checks that folder's box alone.
        m_boxes.clear();
        chosen = folder;
        m_dlg->OnChooseSaveFolder();
        ASSERT_EQ(m_boxes.size(), 1u) << folder.toStdString();
        // The text is the refusal, a newline, the folder, a newline, then the cause.
        EXPECT_TRUE(m_boxes[0].text.startsWith(
            QStringLiteral("不能在所选的文件夹中保存照片，请重新选择。\n") + folder + '\n'))
            << m_boxes[0].text.toStdString();
        // The cause follows the path.
        EXPECT_GT(m_boxes[0].text.section(QStringLiteral("原因:"), 1).size(), 0)
            << m_boxes[0].text.toStdString();
        EXPECT_TRUE(station().settings().m_strSourcePath.get().isEmpty());
        EXPECT_FALSE(QFile::exists(path("Config/SourcePath.ini")));
    }
    // Gives the write permission back so the working directory can be removed.
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(WindowTest, ClearDataAsksFirstAndDeletesTheRequestFilesOnYes)
{
    makeStationFolders();
    // Only the .vantego file is a request file; keep.txt must survive the clearing.
    writeFileBytes(path("addprint/1.vantego"), "a");
    writeFileBytes(path("addprint/keep.txt"), "b");
    openWindow();

    m_answer = QMessageBox::No;
    QTest::mouseClick(m_dlg->clearDataButton(), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("确定要删除增加打印信息目录内的全部文件吗？"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(m_boxes[0].defaultButton, QMessageBox::No);
    // Answering No leaves the folder as it was.
    EXPECT_TRUE(QFile::exists(path("addprint/1.vantego")));

    m_answer = QMessageBox::Yes;
    m_dlg->OnClearDataFiles();
    EXPECT_FALSE(QFile::exists(path("addprint/1.vantego")));
    EXPECT_TRUE(QFile::exists(path("addprint/keep.txt")));
}

TEST_F(WindowTest, AboutBoxShowsTheVersionAndClosesWithItsButton)
{
    openWindow();
    // The caller owns the box that CreateAboutBox returns.
    std::unique_ptr<QDialog> box(m_dlg->CreateAboutBox());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("关于 VantegoTransmission"));
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("aboutText"))->text(),
        QStringLiteral("VantegoTransmission，版本 1.0"));
    // The first push button found in the box is its only button.
    QPushButton* ok = box->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    box->show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(box->result(), QDialog::Accepted);
    EXPECT_FALSE(box->isVisible());
}

TEST_F(WindowTest, WorkerWriteFailureShowsTheCauseUnderTheProgramsName)
{
    openWindow();
    // Called from within runWhilePumping, the way a worker would call it, while the window keeps
    // handling events.
    runWhilePumping([&] { m_dlg->core().views()->ShowWriteFailure(3); });
    ASSERT_EQ(m_boxes.size(), 1u);
    // The code given is shown after the colon.
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("写入失败的原因是:3"));
    EXPECT_EQ(m_boxes[0].caption, QStringLiteral("VantegoTransmission"));
}

TEST_F(WindowTest, IdleTicksRescanTheImageFolderIntoTheFailedPhotoList)
{
    makeStationFolders();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    const QByteArray jpeg = makeJpeg(200, 120);
    writeFileBytes(path("image/good.jpg"), jpeg);
    writeFileBytes(path("image/cut.jpg"), jpeg.left(jpeg.size() / 2));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), path("save"));
    openWindow();
    // A row left over from before, which the next scan must remove.
    m_dlg->failedList()->AppendFailedRow(QStringLiteral("stale.jpg"));

    CStationCore& core = m_dlg->core();
    // Reset so the count starts from zero here.
    core.m_nIdleTicks = 0; // the window's own timer may have ticked meanwhile
    // Sixty calls are not yet enough: the stale row stays and no scan has ended.
    for (int tick = 0; tick < 60; ++tick)
        core.OnTimerTick();
    EXPECT_EQ(logCount(QStringLiteral("检查Image目录线程结束")), 0);
    EXPECT_EQ(m_dlg->failedList()->rowCount(), 1);
    core.OnTimerTick(); // the 60th idle tick empties the list and starts the scan
    // The list is emptied in the tick itself, before the scan reports anything.
    EXPECT_EQ(m_dlg->failedList()->rowCount(), 0);
    ASSERT_TRUE(pumpUntil([] { return logCount(QStringLiteral("检查Image目录线程结束")) == 1; },
        std::chrono::seconds(10)));
    // The scan's rows are drawn without the scanner waiting for them.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return m_dlg->failedList()->failedNames() == QStringList { QStringLiteral("cut.jpg") };
        },
        std::chrono::seconds(5)))
        << m_dlg->failedList()->failedNames().join(QLatin1Char(',')).toStdString();
    // The whole JPEG was moved into the save folder, while the half file stays listed as failed.
    EXPECT_EQ(readFileBytes(path("save/good.jpg")), jpeg);
    EXPECT_FALSE(QFile::exists(path("image/good.jpg")));
}

// Runs as a child process of the next test: a station with a session in the middle of a photo,
// a mover and an image-folder scan at work is closed through the exit question.
TEST(WindowShutdownChild, ClosesUnderLoad)
{
    // Does nothing in a normal run; only the parent test sets the variable.
    if (!qEnvironmentVariableIsSet(kShutdownChildVariable))
        GTEST_SKIP() << "runs only as the child of ClosingUnderLoadEndsTheProcessPromptly";
    testApplication();
    const quint16 port = quint16(qEnvironmentVariableIntValue(kShutdownChildVariable));
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("port"), QString::number(port));
    // The whole photo in one receive: the session pauses for every piece it finds waiting.
    WriteSettingsValue(QStringLiteral("Socket"), QStringLiteral("byte"), QStringLiteral("1048576"));

    auto dialog = std::make_unique<CVantegoTransmissionDlg>();
    // The listener binds to loopback only.
    dialog->station().settings().m_bindAddress.set("127.0.0.1");
    // Every box is answered Yes, so the exit question lets the close go through.
    dialog->setMessageBoxHandler([](const MessageBoxRequest&) { return QMessageBox::Yes; });
    // Initialised directly rather than through OpenTestWindow, since this runs without the
    // fixture.
    dialog->OnInitDialog();
    dialog->OnClickedAllowConnect();

    std::atomic<bool> busy { false };
    std::thread client([&] {
        TestClient c;
        if (!c.connectTo(port))
            return;
        c.read(8);
        // One message per receive: every reply is awaited before the next message goes out.
        const std::pair<const char*, int> opening[]
            = { { "vantego", 12 }, { "on_line", 4 }, { "keep_on_line", 4 } };
        for (const auto& [message, reply] : opening) {
            c.send(message);
            c.read(reply);
        }
        const QByteArray jpeg = makeJpeg(64, 48);
        c.send("file:first.jpg");
        c.read(8);
        c.send("PictureByte:" + QByteArray::number(jpeg.size()));
        c.read(2);
        c.send(jpeg);
        // One two-byte "ok" for every piece the data arrived in, then "Pic_byteok".
        QByteArray replies; // "ok" for every piece the data arrived in, then "Pic_byteok"
        while (!replies.endsWith("Pic_byteok")) {
            const QByteArray more = c.read(2);
            // An empty read means the connection ended, and the thread gives up.
            if (more.isEmpty())
                return;
            replies += more;
        }
        c.send("PicDataFinish:"); // a mover starts; the session waits for its outcome
        // Tells the window thread that the first photo is complete and a mover is at work.
        busy = true;
        c.read(10);
        c.send("file:second.jpg");
        c.read(8);
        // Announces 100000 bytes but only ever sends 64-byte pieces, so the photo never completes.
        c.send("PictureByte:100000");
        c.read(2);
        for (;;) { // keeps the session inside the photo until the process ends
            c.send(QByteArray(64, 'x'));
            // Stops once a reply fails to come within one second or the connection has gone.
            if (c.read(2, 1000).isEmpty())
                return;
        }
    });

    // The close must begin only while the session is busy.
    pumpUntil([&] { return busy.load(); }, std::chrono::seconds(20));
    // Started directly, so that the scan is running when the window closes.
    StartImageFolderScan(dialog->core());
    // The parent measures from the moment this file appears.
    writeFileBytes(QStringLiteral("closing"), QByteArray());
    QEventLoop loop;
    // Queued, so that the loop quits only once close has returned to it.
    QObject::connect(dialog.get(), &CVantegoTransmissionDlg::exitConfirmed, &loop,
        &QEventLoop::quit, Qt::QueuedConnection);
    // close runs inside loop.exec, where the modal exit question gets its events.
    QTimer::singleShot(0, dialog.get(), [&] { dialog->close(); });
    loop.exec();
    // The program's main returns here: the window goes, and with it the station, whose threads
    // (the server in the middle of a photo, a mover, the image-folder scan) are stopped and
    // joined.
    QElapsedTimer stopping;
    stopping.start();
    dialog.reset();
    // Stopping and joining every station thread must take less than 200 ms.
    EXPECT_LT(stopping.elapsed(), 200);
    // The client thread ends when its connection ends or its reads time out.
    client.join(); // its connection ended with the station
}

TEST_F(WindowTest, ClosingUnderLoadEndsTheProcessPromptly)
{
    makeStationFolders();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), path("save"));
    // Six photos in the image folder keep its scan running while the child closes.
    for (int i = 0; i < 6; ++i) // a scan of at least 1.8 seconds
        writeFileBytes(path(QStringLiteral("image/old%1.jpg").arg(i)), makeJpeg(320, 200));
    const quint16 port = LoopbackFreePort();

    QProcess child;
    // The child shares this test's working directory, so its Config, image and save folders are
    // the ones set up here.
    child.setWorkingDirectory(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kShutdownChildVariable), QString::number(port));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // The child's error output appears in this test's output.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=WindowShutdownChild.ClosesUnderLoad") });
    ASSERT_TRUE(child.waitForStarted());
    // Waits for the child's "closing" file, or for the child to end early, which the exit checks
    // below then catch.
    ASSERT_TRUE(waitFor(
        [&] { return QFile::exists(path("closing")) || child.state() == QProcess::NotRunning; },
        std::chrono::seconds(60)));
    QElapsedTimer closing;
    closing.start();
    ASSERT_TRUE(child.waitForFinished(10000));
    // Measured from the moment the close began.
    EXPECT_LT(closing.elapsed(), 2500) << "one second of the exit's pause, then the end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // The first photo was moved into the save folder before the process ended.
    EXPECT_TRUE(QFile::exists(path("save/first.jpg")));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
    EXPECT_EQ(runMarker(), QStringLiteral("Close"));
}

TEST_F(WindowTest, ProgramStartsInItsWorkingDirectoryAndAKilledRunLeavesTheStartMarker)
{
    makeStationFolders();
    QProcess program;
    program.setWorkingDirectory(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // The program's own executable, not this test binary.
    program.start(QStringLiteral(VT_WINDOW_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(
        waitFor([] { return runMarker() == QStringLiteral("Start"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("打开软件")));

    // On Unix terminate sends SIGTERM, so the program gets no confirmed exit.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    // A run that did not end through the exit question keeps its "Start" marker and logs no close.
    EXPECT_EQ(runMarker(), QStringLiteral("Start"));
    EXPECT_FALSE(todaysLogMessages().contains(QStringLiteral("关闭软件")));
}

TEST(FailedPhotoList, FailedPhotosStayThroughTheScansAndAreNotListedTwice)
{
    testApplication();
    CFailedPhotoList list;
    // Rows added by a scan carry no cause, while ShowFailedPhoto adds the cause to the name.
    list.AppendFailedRow(QStringLiteral("old.jpg.JPG")); // a scan's row
    list.ShowFailedPhoto(QStringLiteral("BROKEN_01.JPG"), PhotoFailure::TimedOut);
    EXPECT_EQ(list.failedNames(),
        (QStringList {
            QStringLiteral("old.jpg.JPG"), QStringLiteral("BROKEN_01.JPG（传输超时）") }));

    // The next scan empties only its own rows, and finds the photo's temporary file again.
    list.ClearFailedRows();
    list.AppendFailedRow(QStringLiteral("BROKEN_01.JPG.JPG"));
    list.AppendFailedRow(QStringLiteral("old.jpg.JPG"));
    EXPECT_EQ(list.failedNames(),
        (QStringList {
            QStringLiteral("BROKEN_01.JPG（传输超时）"), QStringLiteral("old.jpg.JPG") }));

    // The same name failing again is one row, with the newer cause, at the end; a scan's row
    // for its file goes.
    list.ShowFailedPhoto(QStringLiteral("old.jpg"), PhotoFailure::EndedShort);
    list.ShowFailedPhoto(QStringLiteral("BROKEN_01.JPG"), PhotoFailure::ConnectionLost);
    EXPECT_EQ(list.failedNames(),
        (QStringList { QStringLiteral("old.jpg（数据不完整）"),
            QStringLiteral("BROKEN_01.JPG（连接中断）") }));

    // Arrived whole since: its row goes.
    list.PhotoArrived(QStringLiteral("BROKEN_01.JPG"));
    EXPECT_EQ(list.failedNames(), QStringList { QStringLiteral("old.jpg（数据不完整）") });

    // A station that runs for weeks keeps the newest failures only.
    for (int i = 0; i < CFailedPhotoList::kMaxFailedPhotos + 50; ++i)
        list.ShowFailedPhoto(QStringLiteral("P%1.jpg").arg(i), PhotoFailure::MoveFailed);
    EXPECT_EQ(list.rowCount(), CFailedPhotoList::kMaxFailedPhotos);
    EXPECT_EQ(list.failedNames().first(), QStringLiteral("P50.jpg（移动失败）"));
}

// Saved and answered as written, but nothing of it can be shown: the operator learns so at once.
TEST_F(WindowTest, ReceivedFileThatIsNoPictureIsListedAtOnce)
{
    const quint16 port = configurePort();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), path("save"));
    openWindow();
    // Shown so that the test can see the bar hidden again afterwards.
    m_dlg->progressBar()->show();
    QTest::mouseClick(m_dlg->allowConnectBox(), Qt::LeftButton);
    const SendStatus sent = runWhilePumping([&] {
        return SendOnePhoto(port, 1048576, QStringLiteral("STUB.jpg"),
            QByteArray("\xFF\xD8\xFF\xE1 only a header"));
    });
    EXPECT_EQ(sent, SendStatus::Ok);
    // The file is saved under its own name even though it cannot be shown.
    EXPECT_TRUE(QFile::exists(path("save/STUB.jpg")));
    EXPECT_TRUE(pumpUntil(
        [&] {
            return m_dlg->failedList()->failedNames()
                == QStringList { QStringLiteral("STUB.jpg（无法显示）") };
        },
        std::chrono::seconds(10)))
        << m_dlg->failedList()->failedNames().join(u' ').toStdString();
    // A file that cannot be shown gets no thumbnail.
    EXPECT_EQ(m_dlg->photoViews()->thumbnailCount(), 0);
    EXPECT_FALSE(m_dlg->progressBar()->isVisible());
}
