#pragma once

#include "server/Station.h"
#include "window/WindowViews.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class CAlertNotice;
class CAlerts;
class CClientList;
class CWebConsole;
class CClientListFollower;
class CFailedPhotoList;
class CPhotoViews;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// A message box the window raises: always without an icon.
struct MessageBoxRequest {
    QString text;
    QString caption;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// The main window, shown maximised for the whole run: the top row (save folder, port, rate,
// "允许连接", "清空数据文件"), the client list, the failed-photo list, the picture information,
// the preview with its progress bar and the thumbnail strip. It owns the station and carries out
// its workers' view requests. Window's thread only.
class CVantegoTransmissionDlg : public QWidget {
    Q_OBJECT
public:
    explicit CVantegoTransmissionDlg(QWidget* parent = nullptr);
    // Closes the views, then stops the station and joins its threads, then the widgets go.
    ~CVantegoTransmissionDlg() override;

    // The start-up: shows the window maximised, creates the configuration folders, loads the
    // settings, lists the local addresses, starts the timer and the save-folder scan, logs
    // "打开软件" and writes the run marker "Start".
    void OnInitDialog();

    void OnChooseSaveFolder();
    void OnKillFocusPort();
    void OnKillFocusRate();
    void OnClickedAllowConnect();
    void OnClearDataFiles();
    // The context menu's "拒收列表...": refused addresses, admitted again from there.
    void OnBlockList();
    void OnAbout();
    // "网页控制台": the console's address and its QR code.
    void OnWebConsole();

    // Every message box of the window goes through this; tests answer in its place.
    using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
    void setMessageBoxHandler(MessageBoxHandler handler) { m_messageBox = std::move(handler); }
    // The folder browser; returns "" when the operator cancels.
    void setFolderChooser(std::function<QString()> chooser) { m_chooseFolder = std::move(chooser); }

    CStation& station() { return *m_station; }
    CStationCore& core() { return m_station->core(); }
    CClientList* clientList() const { return m_listClients; }
    CFailedPhotoList* failedList() const { return m_listFailed; }
    CPhotoViews* photoViews() const { return m_photoViews.get(); }
    QProgressBar* progressBar() const { return m_progress; }
    QLineEdit* saveFolderEdit() const { return m_editSaveFolder; }
    QLineEdit* portEdit() const { return m_editPort; }
    QLineEdit* rateEdit() const { return m_editRate; }
    QCheckBox* allowConnectBox() const { return m_checkAllow; }
    // Marks the "允许连接" box when the listener could not be opened. Runs on the window's
    // thread, after every tick and click.
    void showListenerStatus();
    QPushButton* chooseFolderButton() const { return m_buttonChoose; }
    QPushButton* clearDataButton() const { return m_buttonClearData; }
    CAlertNotice* alertNotice() const { return m_alertNotice; }
    CAlerts* alerts() const { return m_alerts.get(); }
    QPushButton* webConsoleButton() const { return m_buttonConsole; }
    // The web console, null when it is off or could not listen.
    CWebConsole* webConsole() const { return m_console.get(); }
    bool initialized() const { return m_bInitialized; }

    // The about box, built but not shown.
    QDialog* CreateAboutBox();

signals:
    // The operator confirmed the exit and the run marker reads "Close": the program ends now
    // (its main returns, and the window's destructor stops the station).
    void exitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void applyLayout();
    QRect dialogUnits(int x, int y, int width, int height) const;
    QMessageBox::StandardButton showMessageBox(const MessageBoxRequest& request);

    // Declared first: the station keeps a pointer to the views, its workers reach them. The
    // destructor ends the station (its threads joined) before the widgets go.
    CWindowViews m_views;
    std::optional<CStation> m_station;
    // Observes the station: goes before it.
    std::unique_ptr<CWebConsole> m_console;
    QString m_consoleError;
    std::unique_ptr<CClientListFollower> m_clientListFollower;
    // Made at the start-up, after the settings are loaded; goes before the station.
    std::unique_ptr<CAlerts> m_alerts;
    QTimer m_timer;

    std::unique_ptr<CPhotoViews> m_photoViews;
    CClientList* m_listClients = nullptr;
    CFailedPhotoList* m_listFailed = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_labelSaveFolder = nullptr;
    QLineEdit* m_editSaveFolder = nullptr;
    QPushButton* m_buttonChoose = nullptr;
    QLabel* m_labelPort = nullptr;
    QLineEdit* m_editPort = nullptr;
    QLabel* m_labelRate = nullptr;
    QLineEdit* m_editRate = nullptr;
    QCheckBox* m_checkAllow = nullptr;
    bool m_bShowsListenerFailure = false;
    QPushButton* m_buttonClearData = nullptr;
    CAlertNotice* m_alertNotice = nullptr; // deleted before the station
    QPushButton* m_buttonConsole = nullptr;

    int m_nProgressMax = 1000000;
    bool m_bInitialized = false;
    bool m_bAskingToExit = false;
    bool m_bExitConfirmed = false;

    MessageBoxHandler m_messageBox;
    std::function<QString()> m_chooseFolder;
};

// Loads Qt's own Chinese texts, so that the folder browser and the message-box buttons read in
// Chinese like the rest of the window ("是"/"否"). False when Qt's translations are not
// installed; the stock texts then stay English. Window's thread, once, after the application.
bool InstallQtChineseTranslations();
