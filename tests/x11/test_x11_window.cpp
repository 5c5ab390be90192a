// The window as an operator meets it: a real X server with a window manager, real pointer and
// keyboard events sent by xdotool (no synthetic Qt events), the real folder browser. Run by
// run-under-xvfb.sh (CTest label "x11"). Every wait is on a condition with a deadline.

#include "Loopback.h"
#include "SendOnePhoto.h"
#include "TestWindow.h"
#include "WindowTestSupport.h"
#include "core/Settings.h"
#include "core/StationCore.h"
#include "core/TransferState.h"
#include "server/ServerState.h"
#include "views/ClientList.h"
#include "views/FailedPhotoList.h"
#include "views/PhotoViews.h"
#include "views/PictureInfoLabel.h"
#include "window/VantegoTransmissionDlg.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <future>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

// Runs xdotool with these arguments, at most timeoutSeconds; true when it succeeded. Safe from
// any thread: the modal folder browser is driven from a thread of its own while the window's
// thread runs the browser's event loop.
bool xdotool(const QStringList& arguments, int timeoutSeconds = 20, QByteArray* output = nullptr)
{
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted << QLatin1Char('\'')
                + QString(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                + QLatin1Char('\'');
    const QString command
        = QStringLiteral("timeout %1 xdotool %2").arg(timeoutSeconds).arg(quoted.join(u' '));
    FILE* pipe = ::popen(command.toLocal8Bit().constData(), "r");
    if (!pipe)
        return false;
    QByteArray text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, qsizetype(n));
    const int status = ::pclose(pipe);
    if (output)
        *output = text.trimmed();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The global position of a point of a widget, as X knows it.
QStringList moveTo(const QWidget* widget, QPoint local)
{
    const QPoint global = widget->mapToGlobal(local);
    return { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
        QString::number(global.y()) };
}

// Sends one photo from a thread of its own while the window's thread serves the station.
// pieceDelay slows the client down after every piece, so that a transfer can be caught under
// way.
std::future<SendStatus> sendPhotoAsync(quint16 port, int rate, const QString& name, QByteArray data,
    std::chrono::milliseconds pieceDelay = 0ms)
{
    return std::async(
        std::launch::async, [=] { return SendOnePhoto(port, rate, name, data, pieceDelay); });
}

template <typename T> bool ready(const std::future<T>& future)
{
    return future.wait_for(0s) == std::future_status::ready;
}

// Runs fn on the window's thread (inside whatever event loop it is in, a modal browser's too)
// and returns its result. From any other thread.
template <typename Fn> auto onWindowThread(Fn fn) -> decltype(fn())
{
    decltype(fn()) result {};
    QMetaObject::invokeMethod(
        qApp, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
    return result;
}

// Types a folder into the modal folder browser and accepts it, as an operator does. Every look
// at the browser and every xdotool command happens on the window's thread, from a timer that
// runs inside the browser's event loop.
class FolderBrowserDriver {
public:
    explicit FolderBrowserDriver(QString folder)
        : m_folder(std::move(folder))
        , m_end(std::chrono::steady_clock::now() + 20s)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(20);
    }

    bool finished() const { return m_finished; }
    // Empty when the folder was accepted.
    const std::string& problem() const { return m_problem; }

private:
    enum class Stage { WaitForBrowser, Typing, Accepting };

    void step()
    {
        const auto now = std::chrono::steady_clock::now();
        const bool commandOk = m_commandOk;
        QWidget* modal = QApplication::activeModalWidget();
        switch (m_stage) {
        case Stage::WaitForBrowser: {
            auto* line
                = modal ? modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (line && line->isVisible() && modal->isActiveWindow()) {
                const QPoint edit = line->mapToGlobal(line->rect().center());
                run({ QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QString::number(edit.x()), QString::number(edit.y()), QStringLiteral("click"),
                    QStringLiteral("1"), QStringLiteral("key"), QStringLiteral("ctrl+a"),
                    QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
                    m_folder });
                m_stage = Stage::Typing;
            } else if (now >= m_end) {
                finish("the folder browser did not open");
            }
            return;
        }
        case Stage::Typing:
            if (!commandOk)
                return finish("typing into the browser failed");
            return pressReturn(now);
        case Stage::Accepting:
            if (!commandOk)
                return finish("Return failed");
            if (!modal)
                return finish({});
            // A completion list that is open takes the first Return; the next one accepts.
            if (now >= m_closed)
                return m_returns < 3 ? pressReturn(now) : finish("the folder browser stayed open");
            return;
        }
    }

    void pressReturn(std::chrono::steady_clock::time_point now)
    {
        ++m_returns;
        run({ QStringLiteral("key"), QStringLiteral("Return") });
        m_closed = now + 3s;
        m_stage = Stage::Accepting;
    }

    // xdotool returns once the X server has the input: it needs no answer from the window, so
    // it runs here, on the window's thread.
    void run(const QStringList& arguments) { m_commandOk = xdotool(arguments); }

    void finish(std::string problem)
    {
        m_problem = std::move(problem);
        m_finished = true;
        m_timer.stop();
    }

    const QString m_folder;
    const std::chrono::steady_clock::time_point m_end;
    QTimer m_timer;
    Stage m_stage = Stage::WaitForBrowser;
    bool m_commandOk = true;
    std::chrono::steady_clock::time_point m_closed;
    int m_returns = 0;
    bool m_finished = false;
    std::string m_problem;
};

} // namespace

class X11WindowTest : public StationTest {
protected:
    static constexpr int kRate = 4096;

    void SetUp() override
    {
        testApplication();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run under tests/x11/run-under-xvfb.sh";
        StationTest::SetUp();
        makeStationFolders();
        m_port = LoopbackFreePort();
        WriteSettingsValue(
            QStringLiteral("Socket"), QStringLiteral("port"), QString::number(m_port));
        WriteSettingsValue(
            QStringLiteral("Socket"), QStringLiteral("byte"), QString::number(kRate));
    }

    void TearDown() override
    {
        // The photo mover goes on after the client heard "pic_ok" (preview, log): let it finish
        // its photo, serving its view requests, so that each case ends with its photo whole.
        if (m_dlg) {
            std::mutex& mover = m_dlg->station().transfer().m_csMover;
            EXPECT_TRUE(pumpUntil(
                [&mover] {
                    if (!mover.try_lock())
                        return false;
                    mover.unlock();
                    return true;
                },
                20s));
        }
        m_dlg.reset();
        StationTest::TearDown();
    }

    // Opens the window maximised, as the program does, and waits until the window manager has
    // placed it and it has the keyboard.
    void openWindow()
    {
        m_dlg = OpenTestWindow(m_boxes, m_answer);
        ASSERT_TRUE(pumpUntil(
            [&] {
                return m_dlg->windowHandle() && m_dlg->windowHandle()->isExposed()
                    && m_dlg->isMaximized();
            },
            10s));
        ASSERT_TRUE(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"),
            QString::number(m_dlg->winId()) }));
        ASSERT_TRUE(pumpUntil([&] { return m_dlg->isActiveWindow(); }, 10s));
        // The maximised size reaches the layout.
        const QRect available = m_dlg->screen()->availableGeometry();
        ASSERT_TRUE(pumpUntil([&] { return m_dlg->width() >= available.width() - 20; }, 10s));
    }

    void tickAllowConnect()
    {
        QCheckBox* box = m_dlg->allowConnectBox();
        ASSERT_TRUE(xdotool(moveTo(box, QPoint(8, box->height() / 2))
            + QStringList { QStringLiteral("click"), QStringLiteral("1") }));
        ASSERT_TRUE(pumpUntil([&] { return box->isChecked(); }, 10s));
    }

    std::unique_ptr<CVantegoTransmissionDlg> m_dlg;
    std::vector<MessageBoxRequest> m_boxes;
    const QMessageBox::StandardButton m_answer = QMessageBox::No;
    quint16 m_port = 0;
};

// The first right press must not open the window's context menu over the list: the second one
// would land in the menu and the client would never be cut off.
TEST_F(X11WindowTest, RightDoubleClickOnAClientRowCutsTheClientOffDuringATransfer)
{
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("save")));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), path("save"));
    openWindow();
    CClientList* clients = m_dlg->clientList();
    // A row of the station's own before the client's: the first row never counts.
    if (clients->rowCount() == 0)
        clients->AppendClientRow(QStringLiteral("10.255.0.1"), QStringLiteral("本机"));
    tickAllowConnect();

    // 5 MB in pieces of 4 KB, slowed down so that it takes far longer than the test.
    auto sent = sendPhotoAsync(
        m_port, kRate, QStringLiteral("IMG_CUT.jpg"), QByteArray(5 * 1024 * 1024, 'x'), 20ms);
    int row = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (int r = 1; r < clients->rowCount(); ++r) {
                if (clients->ClientRowText(r, 0) == QStringLiteral("127.0.0.1"))
                    row = r;
            }
            return row > 0 && m_dlg->progressBar()->isVisible()
                && m_dlg->progressBar()->value() > 0;
        },
        20s));

    const QRect cell = clients->visualRect(clients->model()->index(row, 0));
    ASSERT_TRUE(xdotool(moveTo(clients->viewport(), cell.center())
        + QStringList { QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
            QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("3") }));

    ASSERT_TRUE(pumpUntil([&] { return ready(sent); }, 20s)) << "the client was not cut off";
    EXPECT_EQ(sent.get(), SendStatus::Dropped);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(pumpUntil(
        [&] {
            return m_dlg->failedList()->failedNames().contains(
                       QStringLiteral("IMG_CUT.jpg（连接中断）"))
                && !m_dlg->progressBar()->isVisible();
        },
        10s))
        << m_dlg->failedList()->failedNames().join(u' ').toStdString();
    for (int r = 0; r < clients->rowCount(); ++r)
        EXPECT_NE(clients->ClientRowText(r, 0), QStringLiteral("127.0.0.1"));

    // The menu is still there elsewhere in the window: a right click on its background. The
    // menu runs an event loop of its own; it is seen and closed from another thread.
    auto menu = std::async(std::launch::async, [] {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (onWindowThread([] { return QApplication::activePopupWidget() != nullptr; }))
                return xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
            std::this_thread::sleep_for(20ms);
        }
        return false;
    });
    ASSERT_TRUE(xdotool(moveTo(m_dlg.get(), QPoint(m_dlg->width() - 40, 40))
        + QStringList { QStringLiteral("click"), QStringLiteral("3") }));
    ASSERT_TRUE(pumpUntil([&] { return ready(menu); }, 15s));
    EXPECT_TRUE(menu.get()) << "no context menu on the window's background";
    EXPECT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10s));
}

// The very first photo after choosing a folder goes into that folder, without a restart.
TEST_F(X11WindowTest, ChosenFolderTakesTheNextPhoto)
{
    openWindow();
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("chosen")));
    const QString chosen = path("chosen");
    tickAllowConnect();

    // The folder browser is modal: the window's thread runs its event loop, where the driver's
    // timer drives it.
    FolderBrowserDriver browse(chosen);
    QPushButton* choose = m_dlg->chooseFolderButton();
    ASSERT_TRUE(xdotool(moveTo(choose, choose->rect().center())
        + QStringList { QStringLiteral("click"), QStringLiteral("1") }));
    ASSERT_TRUE(pumpUntil([&] { return browse.finished(); }, 30s));
    ASSERT_EQ(browse.problem(), std::string());
    ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().text.toStdString();
    EXPECT_EQ(m_dlg->saveFolderEdit()->text(), chosen);

    auto sent = sendPhotoAsync(m_port, kRate, QStringLiteral("FIRST.jpg"), makeJpeg(1200, 800));
    ASSERT_TRUE(pumpUntil([&] { return ready(sent); }, 30s));
    EXPECT_EQ(sent.get(), SendStatus::Ok);
    EXPECT_TRUE(QFile::exists(chosen + QStringLiteral("/FIRST.jpg")));
    EXPECT_TRUE(pumpUntil([&] { return m_dlg->photoViews()->thumbnailCount() == 1; }, 10s));
    EXPECT_TRUE(m_dlg->failedList()->failedNames().isEmpty())
        << m_dlg->failedList()->failedNames().join(u' ').toStdString();
}

// An emptied port box must not send the station to a random port.
TEST_F(X11WindowTest, EmptiedPortBoxThenConnectionSwitchedOnKeepsThePort)
{
    openWindow();
    QLineEdit* port = m_dlg->portEdit();
    ASSERT_EQ(port->text(), QString::number(m_port));
    ASSERT_TRUE(xdotool(moveTo(port, port->rect().center())
        + QStringList { QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("key"),
            QStringLiteral("ctrl+a"), QStringLiteral("BackSpace") }));
    ASSERT_TRUE(pumpUntil([&] { return port->hasFocus() && port->text().isEmpty(); }, 10s));

    tickAllowConnect();
    EXPECT_EQ(port->text(), QString::number(m_port));
    EXPECT_EQ(m_dlg->station().settings().m_nPort, m_port);
    EXPECT_EQ(ReadSettingsValue(QStringLiteral("Socket"), QStringLiteral("port")),
        QString::number(m_port));
    auto sent = sendPhotoAsync(m_port, kRate, QStringLiteral("PORT.jpg"), makeJpeg(640, 480));
    ASSERT_TRUE(pumpUntil([&] { return ready(sent); }, 30s));
    // No save folder: the station answers, but the photo cannot be moved.
    EXPECT_EQ(sent.get(), SendStatus::PhotoFailed);
    EXPECT_TRUE(pumpUntil(
        [&] {
            return m_dlg->failedList()->failedNames().contains(
                QStringLiteral("PORT.jpg（移动失败）"));
        },
        10s));
}

// What a laptop's or a desktop's screen shows with photos received: nothing overlaps, nothing
// is cut off, the picture information is readable and the strip shows the newest photo. With
// VT_SCREENSHOT_DIR set, the screen is saved there as window-WIDTHxHEIGHT.png.
TEST_F(X11WindowTest, MaximisedWindowShowsEveryControlWhole)
{
    // A save folder as operators name them, longer than the picture information box.
    const QString folder = path(QStringLiteral("图片/2026-12-16 婚礼 全天/相机照片"));
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteSettingsValue(QStringLiteral("SourcePath"), QStringLiteral("Path"), folder);
    openWindow();
    tickAllowConnect();
    const struct {
        const char* name;
        int width;
        int height;
    } photos[] = { { "IMG_0001.jpg", 3000, 2000 }, { "IMG_0002.jpg", 2000, 3000 },
        { "IMG_0003.jpg", 4000, 3000 }, { "IMG_0004.jpg", 3000, 2000 },
        { "IMG_0005.jpg", 1800, 2400 }, { "IMG_0006.jpg", 3000, 2000 } };
    for (const auto& photo : photos) {
        auto sent = sendPhotoAsync(
            m_port, kRate, QString::fromLatin1(photo.name), makeJpeg(photo.width, photo.height));
        ASSERT_TRUE(pumpUntil([&] { return ready(sent); }, 30s));
        ASSERT_EQ(sent.get(), SendStatus::Ok) << photo.name;
    }
    CPhotoViews* views = m_dlg->photoViews();
    const QString newest = folder + QStringLiteral("/IMG_0006.jpg");
    ASSERT_TRUE(pumpUntil(
        [&] {
            return views->thumbnailCount() == 6
                && views->pictureInfo()->text().contains(QStringLiteral(" Path: %1 ").arg(newest));
        },
        20s));

    QListWidget* strip = views->thumbnailStrip();
    ASSERT_TRUE(pumpUntil(
        [&] { return strip->viewport()->rect().contains(strip->visualItemRect(strip->item(5))); },
        10s))
        << "the strip does not show the newest photo";

    const QList<std::pair<const char*, QWidget*>> controls = {
        { "clientList", m_dlg->clientList() },
        { "failedList", m_dlg->failedList() },
        { "pictureInfo", views->pictureInfo() },
        { "preview", views->previewFrame() },
        { "thumbnails", strip },
        { "saveFolder", m_dlg->saveFolderEdit() },
        { "choose", m_dlg->chooseFolderButton() },
        { "clearData", m_dlg->clearDataButton() },
        { "port", m_dlg->portEdit() },
        { "rate", m_dlg->rateEdit() },
        { "allow", m_dlg->allowConnectBox() },
        { "webConsole", m_dlg->webConsoleButton() },
    };
    const QRect client = m_dlg->rect();
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const auto& [name, widget] = controls[i];
        EXPECT_TRUE(widget->isVisible()) << name;
        EXPECT_TRUE(client.contains(widget->geometry())) << name;
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(widget->geometry().intersects(controls[j].second->geometry()))
                << name << " " << controls[j].first;
        }
    }
    CPictureInfoLabel* info = views->pictureInfo();
    EXPECT_GE(info->contentsRect().height(), 7 * QFontMetrics(info->font()).lineSpacing());
    // The path's line is drawn whole or shortened in its middle: the file name shows.
    EXPECT_TRUE(info->drawnLines().value(5).endsWith(QStringLiteral("IMG_0006.jpg ")))
        << info->drawnLines().value(5).toStdString();

    const QByteArray screenshots = qgetenv("VT_SCREENSHOT_DIR");
    if (!screenshots.isEmpty()) {
        QScreen* screen = m_dlg->screen();
        const QString file = QStringLiteral("%1/window-%2x%3.png")
                                 .arg(QString::fromLocal8Bit(screenshots))
                                 .arg(screen->geometry().width())
                                 .arg(screen->geometry().height());
        // A last paint of everything before the picture is taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen->grabWindow(0).save(file)) << file.toStdString();
    }
}
