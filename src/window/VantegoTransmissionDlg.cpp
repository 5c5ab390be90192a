/*
 * The main window of the station. The constructor builds the station in place around m_views and
 * the controls, attaches the views, and wires the timer tick to the station. OnInitDialog then
 * sizes the window, lays it out, loads settings and starts alerts, the 500 ms timer, the web
 * console and the save-folder scan. Operator actions go to the station: edits losing focus, the
 * allow box, folder choice, clear-data, block list and console. Every question passes through
 * showMessageBox, which an injected handler can answer. Closing asks first, and the destructor
 * tears down in a fixed order.
 */
#include "window/VantegoTransmissionDlg.h"

#include "console/Alerts.h"
#include "console/WebConsole.h"
#include "core/OperationLog.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/LocalAddresses.h"
#include "store/PrintRequests.h"
#include "store/SaveFolderChoice.h"
#include "views/ClientList.h"
#include "views/FailedPhotoList.h"
#include "views/PhotoViews.h"
#include "views/PictureInfoLabel.h"
#include "window/AlertNotice.h"
#include "window/BlockListDialog.h"
#include "window/ClientListActions.h"
#include "window/ConsoleDialog.h"
#include "window/WindowLayout.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Caption of the exit and clear-data questions.
const QString kPrompt = QStringLiteral("提示");
// The dialog font's size; the top row is placed in dialog units of this font.
constexpr int kDialogFontPoints = 9;

// Every label made here is top-aligned, besides the horizontal alignment given.
QLabel* makeLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

// Where the console is reached from the LAN: the listening address when one is chosen, else the
// station's first address.
QString consoleHost(CStation& station)
{
    const QByteArray bind = station.settings().m_bindAddress.get();
    if (!bind.isEmpty())
        return QString::fromLatin1(bind);
    const QStringList local = vt::LocalIPv4Addresses();
    return local.isEmpty() ? QStringLiteral("127.0.0.1") : local.constFirst();
}

} // namespace

// Loads Qt's own qtbase_zh_CN translations from Qt's translations folder. The translator is
// parented to the application object, so it lives as long as the application. When loading fails,
// the translator is deleted at once and false is returned.
bool InstallQtChineseTranslations()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(
            QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

CVantegoTransmissionDlg::CVantegoTransmissionDlg(QWidget* parent)
    : QWidget(parent)
    , m_station(std::in_place, &m_views)
{
    setWindowTitle(QStringLiteral("Vantego | Transmission V1.0"));
    setWindowIcon(QIcon(QStringLiteral(":/vantego-transmission.png")));
    // dialogUnits measures the window's font, so the 9-point font must be set before
    // createControls places the top row.
    QFont dialogFont = font();
    dialogFont.setPointSize(kDialogFontPoints);
    setFont(dialogFont);

    createControls();
    // attach takes widgets that createControls made, so it must come after it. The callback
    // reports a write failure's cause number in a message box.
    m_views.attach(m_listFailed, m_progress, m_photoViews.get(), [this](int cause) {
        showMessageBox({ QStringLiteral("写入失败的原因是:%1").arg(cause),
            QCoreApplication::applicationName(), QMessageBox::Ok, QMessageBox::Ok });
    });
    // Each tick drives the station, then refreshes the listening indicator; the timer only starts
    // in OnInitDialog.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_station->OnTimerTick();
        showListenerStatus();
    });
}

void CVantegoTransmissionDlg::showListenerStatus()
{
    // A switch that is on while nothing listens would look healthy while every client goes
    // elsewhere: the box turns red and says why.
    const ListenerStatus status = m_station->listenerStatus();
    const bool failed = status.state == ListenerState::Failed;
    // The box is repainted only when the state changes, so the palette and tooltip are not reset
    // on every tick.
    if (failed == m_bShowsListenerFailure)
        return;
    m_bShowsListenerFailure = failed;
    QPalette palette = m_checkAllow->palette();
    // When the failure clears, the text goes back to the window's own WindowText colour.
    palette.setColor(QPalette::WindowText,
        failed ? QColor(Qt::red) : this->palette().color(QPalette::WindowText));
    m_checkAllow->setPalette(palette);
    // The tooltip gives the port and the system's text for status.error; it is emptied when
    // listening works again.
    m_checkAllow->setToolTip(failed ? QStringLiteral("无法监听端口:%1 (%2)")
                                          .arg(status.port)
                                          .arg(QString::fromLocal8Bit(std::strerror(status.error)))
                                    : QString());
}

CVantegoTransmissionDlg::~CVantegoTransmissionDlg()
{
    // The timer stops first so that no tick reaches the station while it is torn down.
    m_timer.stop();
    // No worker may wait for this window any more; then the station's threads can be joined.
    m_views.close();
    // The follower, the alerts and the notice all hold on to the station, so they go before it.
    // The notice is a child widget, deleted explicitly here because QWidget's own child deletion
    // would only run after m_station.reset().
    m_clientListFollower.reset();
    m_alerts.reset();
    delete m_alertNotice;
    m_alertNotice = nullptr;
    m_console.reset();
    m_station.reset();
    m_photoViews.reset();
}

QRect CVantegoTransmissionDlg::dialogUnits(int x, int y, int width, int height) const
{
    const QFontMetrics metrics(font());
    // The dialog base units: the average width of the Latin letters and the font's height.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // baseX is the rounded average width of the 52 letters: a 312-pixel string gives 312 / 26 =
    // 12, then (12 + 1) / 2 = 6.
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    // A horizontal unit is a quarter of baseX and a vertical unit an eighth of baseY, multiplied
    // before dividing. With baseX 6 and baseY 16, dialogUnits(7, 16, 53, 8) gives x 10, y 32,
    // width 79 and height 16.
    return QRect(x * baseX / 4, y * baseY / 8, width * baseX / 4, height * baseY / 8);
}

void CVantegoTransmissionDlg::createControls()
{
    // Template order, which is also the tab order. The photo views draw the preview frame and
    // the picture information black on white themselves.
    m_photoViews = std::make_unique<CPhotoViews>(m_station->core(), this);
    m_listClients = new CClientList(this);
    m_listClients->setObjectName(QStringLiteral("clientList"));
    // The follower fills the client list with the station's current rows, then keeps it in step
    // with the events.
    m_clientListFollower = std::make_unique<CClientListFollower>(m_listClients, *m_station);

    m_labelSaveFolder = makeLabel(QStringLiteral("保存目录："), Qt::AlignRight, this);
    m_labelSaveFolder->setGeometry(dialogUnits(7, 16, 53, 8));
    m_editSaveFolder = new QLineEdit(this);
    m_editSaveFolder->setGeometry(dialogUnits(71, 13, 158, 14));
    m_buttonChoose = new QPushButton(QStringLiteral("选择"), this);
    m_buttonChoose->setGeometry(dialogUnits(230, 13, 50, 14));
    m_labelPort = makeLabel(QStringLiteral("端口："), Qt::AlignRight, this);
    m_labelPort->setGeometry(dialogUnits(351, 17, 38, 8));
    m_editPort = new QLineEdit(this);
    m_editPort->setGeometry(dialogUnits(398, 15, 43, 14));
    m_labelRate = makeLabel(QStringLiteral("速率："), Qt::AlignRight, this);
    m_labelRate->setGeometry(dialogUnits(444, 18, 41, 8));
    m_editRate = new QLineEdit(this);
    m_editRate->setGeometry(dialogUnits(494, 14, 33, 14));

    // The progress bar starts hidden, and applyLayout gives it its place.
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->hide();

    m_checkAllow = new QCheckBox(QStringLiteral("允许连接"), this);
    m_checkAllow->setGeometry(dialogUnits(542, 17, 43, 10));

    m_buttonClearData = new QPushButton(QStringLiteral("清空数据文件"), this);
    m_buttonClearData->setGeometry(dialogUnits(287, 13, 56, 14));
    // The console button and the failed list get no geometry here; applyLayout places them with
    // the preview and the lists.
    m_buttonConsole = new QPushButton(QStringLiteral("网页控制台"), this);
    m_listFailed = new CFailedPhotoList(this);
    m_listFailed->setObjectName(QStringLiteral("failedList"));
    // The notice starts hidden; applyLayout lays it over the top of the preview.
    m_alertNotice = new CAlertNotice(m_station->events(), this);

    connect(
        m_buttonChoose, &QPushButton::clicked, this, &CVantegoTransmissionDlg::OnChooseSaveFolder);
    connect(
        m_checkAllow, &QCheckBox::clicked, this, &CVantegoTransmissionDlg::OnClickedAllowConnect);
    connect(
        m_buttonClearData, &QPushButton::clicked, this, &CVantegoTransmissionDlg::OnClearDataFiles);
    connect(m_buttonConsole, &QPushButton::clicked, this, &CVantegoTransmissionDlg::OnWebConsole);
    // The window filters the two edits' events so that leaving an edit applies its text (see
    // eventFilter).
    m_editPort->installEventFilter(this);
    m_editRate->installEventFilter(this);
}

void CVantegoTransmissionDlg::OnInitDialog()
{
    // The restored window: most of the screen, never below the size the layout needs (the
    // window manager would otherwise restore it to whatever size it was created with).
    // The top row keeps its places in dialog units: its last control sets the least width.
    const int topRowRight
        = std::max(m_checkAllow->geometry().right(), m_editRate->geometry().right()) + 1;
    // topRowRight is the right edge of whichever ends further right, the allow box or the rate
    // edit, plus one, because QRect::right is the last pixel column.
    setMinimumSize(std::max(kMinimumWindowSize.width(), topRowRight), kMinimumWindowSize.height());
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // Four fifths of the available area in each direction, grown to the minimum size and
        // centred: 1920 by 1040 available gives 1536 by 832.
        QRect normal(QPoint(0, 0), (available.size() * 4 / 5).expandedTo(minimumSize()));
        normal.moveCenter(available.center());
        setGeometry(normal);
    }
    // The layout runs with the first size; the column widths below depend on it.
    showMaximized();
    applyLayout();

    // The columns depend on the laid-out widths, so they are set after applyLayout; the failed
    // list's single column takes the client list's content width.
    m_listClients->SetupColumns();
    m_listFailed->SetupColumn(m_listClients->contentsRect().width());

    // Settings load before the alerts, the timer and the console start, and the edits are filled
    // from the values returned.
    const StartupSettings settings = m_station->LoadSettings();
    m_alerts = std::make_unique<CAlerts>(*m_station, LoadAlertSettings());
    m_timer.start(500);
    // When no console is returned, the tooltip shows the error text it wrote to m_consoleError, or
    // says the console is closed when that text is empty.
    m_console = StartWebConsole(*m_station, &m_consoleError);
    m_buttonConsole->setToolTip(m_console ? m_console->UrlFor(consoleHost(*m_station))
            : m_consoleError.isEmpty()    ? QStringLiteral("网页控制台已关闭")
                                          : m_consoleError);

    m_editPort->setText(settings.portShown);
    m_editRate->setText(settings.rateShown);
    m_editSaveFolder->setText(settings.sourcePath);

    m_station->ListLocalAddresses();

    // The 16-bit range of the original control keeps only the low bits of 1000000.
    m_progress->setRange(0, m_nProgressMax & 0xFFFF);
    m_progress->hide();

    // The folder scan starts and the start is recorded last. m_bInitialized lets applyLayout
    // redraw the preview from now on.
    m_station->StartSaveFolderScan();
    m_station->RecordStart();
    m_bInitialized = true;
}

void CVantegoTransmissionDlg::applyLayout()
{
    // The picture information's seven lines must stay readable whatever the screen.
    const QLabel* info = m_photoViews->pictureInfo();
    // Seven lines, the frame on both sides, and 4 pixels: a 16-pixel line spacing with a 1-pixel
    // frame gives 7 * 16 + 2 + 4 = 118.
    const int infoHeight
        = 7 * QFontMetrics(info->font()).lineSpacing() + 2 * info->frameWidth() + 4;
    // ComputeLayout divides the window's current size among the areas, with infoHeight reserved
    // for the picture information.
    const WindowLayout layout = ComputeLayout(size(), infoHeight);
    m_listClients->setGeometry(layout.clientList);
    m_photoViews->previewFrame()->setGeometry(layout.preview);
    m_progress->setGeometry(layout.progress);
    m_photoViews->thumbnailStrip()->setGeometry(layout.thumbnails);
    m_listFailed->setGeometry(layout.failedList);
    m_photoViews->pictureInfo()->setGeometry(layout.pictureInfo);
    m_buttonConsole->setGeometry(layout.consoleButton);
    // The progress bar lies over the preview's lower edge, an alert's notice over its top.
    m_progress->raise();
    m_alertNotice->PlaceOver(layout.preview);
    // Raising sets the stacking order: the progress bar, then the notice, sit above the preview
    // frame where they overlap it.
    m_alertNotice->raise();
    // Until OnInitDialog has finished, a resize only moves widgets and draws no preview.
    if (m_bInitialized)
        m_photoViews->DrawPreview();
}

void CVantegoTransmissionDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

QMessageBox::StandardButton CVantegoTransmissionDlg::showMessageBox(
    const MessageBoxRequest& request)
{
    // When m_messageBox is set, it answers instead of a modal box, so a caller can supply the
    // answers without showing anything.
    if (m_messageBox)
        return m_messageBox(request);
    // exec returns the clicked button's standard value, cast back to StandardButton.
    QMessageBox box(QMessageBox::NoIcon, request.caption, request.text, request.buttons, this);
    box.setDefaultButton(request.defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

void CVantegoTransmissionDlg::closeEvent(QCloseEvent* event)
{
    if (m_bExitConfirmed) {
        event->accept();
        return;
    }
    // The close is ignored until it is confirmed, so the window stays open while the question is
    // asked.
    event->ignore();
    // A second close request while the question is open asks nothing more.
    if (m_bAskingToExit)
        return;
    // This flag is set before the modal question, whose event loop can deliver further close
    // requests.
    m_bAskingToExit = true;
    const auto answer = showMessageBox({ QStringLiteral("确定要退出吗？"), kPrompt,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No });
    // A No, or a box closed without answering, leaves the window open.
    m_bAskingToExit = false;
    if (answer != QMessageBox::Yes)
        return;

    // Any later close event is accepted at once, without asking again.
    m_bExitConfirmed = true;
    // The exit's own pause; the station's threads are stopped and joined when the window goes.
    vt::Pause(1000);
    m_station->RecordClose();
    m_timer.stop();
    m_views.close();
    event->accept();
    // Emitted only after the event is accepted, so receivers learn of an exit that is certain.
    emit exitConfirmed();
}

void CVantegoTransmissionDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The window manager owns the system menu: the about item and the clear-data command sit here.
    QMenu menu(this);
    // The menu lives on the stack; exec blocks until it closes, and the menu goes when this method
    // returns.
    menu.addAction(
        QStringLiteral("关于 VantegoTransmission(&A)..."), this, &CVantegoTransmissionDlg::OnAbout);
    menu.addSeparator();
    menu.addAction(QStringLiteral("清空数据"), this, &CVantegoTransmissionDlg::OnClearDataFiles);
    menu.addAction(QStringLiteral("拒收列表..."), this, &CVantegoTransmissionDlg::OnBlockList);
    menu.exec(event->globalPos());
}

bool CVantegoTransmissionDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Focus lost to a popup, such as the edit's own context menu, does not count as leaving the
    // field. The base filter's result is returned in every case, so the edits still get the event.
    if (event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        if (watched == m_editPort)
            OnKillFocusPort();
        else if (watched == m_editRate)
            OnKillFocusRate();
    }
    return QWidget::eventFilter(watched, event);
}

void CVantegoTransmissionDlg::OnKillFocusPort()
{
    // When the station refuses the text, the edit shows the station's current port again.
    if (!m_station->ApplyPortText(m_editPort->text()))
        m_editPort->setText(QString::number(m_station->settings().m_nPort));
}

void CVantegoTransmissionDlg::OnKillFocusRate()
{
    // When the station refuses the text, the edit shows the station's current m_nRecvSize again.
    if (!m_station->ApplyRateText(m_editRate->text()))
        m_editRate->setText(QString::number(m_station->settings().m_nRecvSize));
}

void CVantegoTransmissionDlg::OnClickedAllowConnect()
{
    m_station->OnClickedAllowConnect();
    // The indicator is refreshed at once instead of at the next tick.
    showListenerStatus();
}

void CVantegoTransmissionDlg::OnChooseSaveFolder()
{
    // When m_chooseFolder is set, it replaces the folder picker. An empty result means cancel and
    // changes nothing.
    const QString folder = m_chooseFolder
        ? m_chooseFolder()
        : QFileDialog::getExistingDirectory(nullptr, QStringLiteral("请选择一个文件夹："));
    if (folder.isEmpty())
        return;
    // Each refusal below leaves both the station's folder and the edit as they were.
    if (IsInternalFolderPath(folder)) {
        showMessageBox({ QStringLiteral("不能选择软件内部目录，请重新选择。"),
            QCoreApplication::applicationName(), QMessageBox::Ok, QMessageBox::Ok });
        return;
    }
    // A folder that takes no files would fail every photo after this one.
    const QString problem = SaveFolderWriteProblem(folder);
    if (!problem.isEmpty()) {
        showMessageBox({ QStringLiteral("不能在所选的文件夹中保存照片，请重新选择。\n%1\n原因:%2")
                             .arg(folder, problem),
            QCoreApplication::applicationName(), QMessageBox::Ok, QMessageBox::Ok });
        return;
    }
    // A folder that passed both checks goes to the station first, then to the edit.
    m_station->ApplySaveFolder(folder);
    m_editSaveFolder->setText(folder);
}

void CVantegoTransmissionDlg::OnClearDataFiles()
{
    const auto answer
        = showMessageBox({ QStringLiteral("确定要删除增加打印信息目录内的全部文件吗？"), kPrompt,
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No });
    // Only Yes clears; No is the default button.
    if (answer == QMessageBox::Yes)
        ClearDataFiles();
}

QDialog* CVantegoTransmissionDlg::CreateAboutBox()
{
    // The box is parented to the window, but the caller owns it: OnAbout deletes it through
    // unique_ptr when exec returns.
    auto* box = new QDialog(this);
    box->setWindowTitle(QStringLiteral("关于 VantegoTransmission"));
    box->setFont(font());
    // The box has a fixed size of 170 by 62 dialog units, and its icon, text and button are placed
    // in the same units.
    const QRect frame = dialogUnits(0, 0, 170, 62);
    box->setFixedSize(frame.size());

    auto* icon = new QLabel(box);
    icon->setGeometry(dialogUnits(14, 14, 21, 20));
    // The window icon is rendered at the label's size.
    icon->setPixmap(windowIcon().pixmap(icon->size()));
    auto* text = new QLabel(QStringLiteral("VantegoTransmission，版本 1.0"), box);
    text->setTextFormat(Qt::PlainText);
    text->setGeometry(dialogUnits(42, 14, 114, 8));
    text->setObjectName(QStringLiteral("aboutText"));
    auto* ok = new QPushButton(QStringLiteral("确定"), box);
    ok->setGeometry(dialogUnits(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, box, &QDialog::accept);
    return box;
}

void CVantegoTransmissionDlg::OnBlockList()
{
    // A modal dialog on the stack; it fills its list from the station when it is built.
    CBlockListDialog dialog(*m_station, this);
    dialog.exec();
}

void CVantegoTransmissionDlg::OnAbout()
{
    const std::unique_ptr<QDialog> box(CreateAboutBox());
    box->exec();
}

void CVantegoTransmissionDlg::OnWebConsole()
{
    QList<CConsoleDialog::Address> addresses;
    // Without a console the dialog gets an empty list and shows its not-enabled text.
    if (m_console) {
        const QByteArray bind = m_station->settings().m_bindAddress.get();
        // The hosts are the bind address alone when one is set, otherwise every local IPv4
        // address.
        const QStringList hosts = !bind.isEmpty() ? QStringList { QString::fromLatin1(bind) }
                                                  : vt::LocalIPv4Addresses();
        // An empty host list falls back to consoleHost's single host (loopback when no address is
        // found). Each host gives a shown URL and a login URL carrying the key.
        for (const QString& host :
            hosts.isEmpty() ? QStringList { consoleHost(*m_station) } : hosts)
            addresses.append({ m_console->UrlFor(host), m_console->LoginUrlFor(host) });
    }
    auto* dialog = new CConsoleDialog(addresses, this);
    // open() shows the dialog window-modal and returns at once, and WA_DeleteOnClose deletes the
    // dialog when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The error tooltip appears only when the console failed and left a reason.
    if (!m_console && !m_consoleError.isEmpty())
        dialog->setToolTip(m_consoleError);
    dialog->open();
}
