// VantegoTransmission: the station with its window. It runs in the current directory, which
// must hold "image" and "addprint"; the operator ends it through the confirmed exit.

#include "shell/VantegoTransmissionDlg.h"
#include "store/PictureFiles.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ConfigurePictureDecoding();
    InstallQtChineseTranslations();

    CVantegoTransmissionDlg dialog;
    QObject::connect(&dialog, &CVantegoTransmissionDlg::exitConfirmed, &app,
        &QCoreApplication::quit, Qt::QueuedConnection);
    dialog.OnInitDialog();
    app.exec();
    EndStationProcess(0);
}
