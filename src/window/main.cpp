// VantegoTransmission: the station with its window. It runs in the current directory, which
// must hold "image" and "addprint"; the operator ends it through the confirmed exit.

#include "store/PictureFiles.h"
#include "window/VantegoTransmissionDlg.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before QApplication exists, so that they need no screen.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs("Usage: VantegoTransmission\n"
                       "The photo-receiving station with its window. It runs in the current\n"
                       "directory, which must hold the folders image and addprint, and keeps its\n"
                       "settings in Config/SourcePath.ini there.\n"
                       "  -h, --help  Show this text.\n"
                       "  --version   Show the version.\n",
                stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("VantegoTransmission " VT_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    ConfigurePictureDecoding();
    InstallQtChineseTranslations();

    CVantegoTransmissionDlg dialog;
    QObject::connect(&dialog, &CVantegoTransmissionDlg::exitConfirmed, &app,
        &QCoreApplication::quit, Qt::QueuedConnection);
    dialog.OnInitDialog();
    return app.exec();
}
