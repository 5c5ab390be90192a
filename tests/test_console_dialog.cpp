// The window's "网页控制台" dialog: the console's address as text, the QR code with the key.

#include "TestSupport.h"
#include "window/ConsoleDialog.h"

#include <QApplication>
#include <QLabel>

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "VantegoTransmission";
    static char* argv[] = { name, nullptr };
    static auto* application = new QApplication(argc, argv); // lives until the process ends
    return *application;
}

} // namespace

TEST(ConsoleQrCode, IsSquareWithAQuietZoneAndTheFinderPatternsInThreeCorners)
{
    const QString text = QStringLiteral("http://192.168.1.20:6080/#key=") + QString(32, u'k');
    for (const int scale : { 1, 4, 7 }) {
        const QImage image = MakeQrImage(text, scale);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.width(), image.height());
        const int modules = image.width() / scale - 8;
        EXPECT_GE(modules, 29) << "version 3 at least for this text";
        EXPECT_EQ((modules - 17) % 4, 0) << "a QR code is 17 + 4 * version modules wide";
        const auto dark = [&](int x, int y) {
            return qGray(image.pixel((x + 4) * scale, (y + 4) * scale)) < 128;
        };
        // The quiet zone is white; each finder pattern's corner is dark, the one bottom right
        // is not a finder.
        EXPECT_EQ(qGray(image.pixel(0, 0)), 255);
        EXPECT_TRUE(dark(0, 0));
        EXPECT_TRUE(dark(modules - 1, 0));
        EXPECT_TRUE(dark(0, modules - 1));
        EXPECT_FALSE(dark(1, 1)); // the white ring inside a finder
        EXPECT_TRUE(dark(3, 3)); // its dark centre
    }
    EXPECT_TRUE(MakeQrImage(text, 0).isNull());
}

TEST(ConsoleDialogTest, ShowsTheAddressWithoutTheKeyAndTheCodeWithIt)
{
    app();
    const QString url = QStringLiteral("http://192.168.1.20:6080/");
    const QString login = url + QStringLiteral("#key=SECRETSECRETSECRETSECRET");
    CConsoleDialog dialog({ { url, login } });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("网页控制台"));
    EXPECT_EQ(dialog.shownUrl(), url);
    EXPECT_EQ(dialog.qrImage(), MakeQrImage(login, 5));
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("SECRET")));

    // Off (or not listening): says so, no code.
    CConsoleDialog off({});
    EXPECT_EQ(off.shownUrl(), QStringLiteral("网页控制台未开启"));
    EXPECT_TRUE(off.qrImage().isNull());
}
