/*
 * Builds QR images with libqrencode and the dialog that shows them. The constructor adds a combo
 * box only when there is more than one address. showAddress runs for index 0 and on each combo
 * change: it puts the keyless address in the text label and a QR code of the login address in the
 * picture label. It keeps that image in m_qr for qrImage.
 */
#include "window/ConsoleDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <memory>
#include <qrencode.h>

QImage MakeQrImage(const QString& text, int scale)
{
    const QByteArray bytes = text.toUtf8();
    // The deleter frees the code on every return path. Version 0 lets the library choose the
    // smallest symbol that fits the bytes.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    // A failed encoding (null code) or a scale below 1 gives a null QImage.
    if (!code || scale < 1)
        return {};
    constexpr int kQuietZone = 4;
    const int modules = code->width;
    // A 25-module code at scale 5 gives a side of (25 + 2 * 4) * 5 = 165 pixels.
    const int side = (modules + 2 * kQuietZone) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Bit 0 of each module byte marks a dark module; light modules keep the white from
            // fill(255).
            if (!(code->data[y * modules + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                // A dark module blackens scale rows of scale pixels, shifted right and down by the
                // four-module quiet zone.
                uchar* line = image.scanLine((y + kQuietZone) * scale + dy);
                std::fill_n(line + (x + kQuietZone) * scale, scale, uchar(0));
            }
        }
    }
    return image;
}

CConsoleDialog::CConsoleDialog(const QList<Address>& addresses, QWidget* parent)
    : QDialog(parent)
    , m_addresses(addresses)
{
    setWindowTitle(QStringLiteral("网页控制台"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("用手机扫描二维码即可登录网页控制台。\n"
                                           "二维码中含有访问密钥，请勿拍照外传。"),
        this);
    layout->addWidget(note);
    // With a single address no combo box is made, and m_choice stays null.
    if (m_addresses.size() > 1) {
        m_choice = new QComboBox(this);
        for (const Address& address : m_addresses)
            m_choice->addItem(address.url);
        connect(m_choice, &QComboBox::currentIndexChanged, this, &CConsoleDialog::showAddress);
        layout->addWidget(m_choice);
    }
    m_code = new QLabel(this);
    m_code->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_code);
    m_url = new QLabel(this);
    m_url->setAlignment(Qt::AlignCenter);
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_url);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With an empty address list, index 0 is out of range, so the dialog shows the not-enabled
    // text and no code.
    showAddress(0);
}

QString CConsoleDialog::shownUrl() const
{
    return m_url->text();
}

void CConsoleDialog::showAddress(int index)
{
    if (index < 0 || index >= m_addresses.size()) {
        m_url->setText(QStringLiteral("网页控制台未开启"));
        m_code->clear();
        // Clearing the kept image makes qrImage return a null image as well.
        m_qr = {};
        return;
    }
    const Address& address = m_addresses.at(index);
    m_url->setText(address.url);
    m_qr = MakeQrImage(address.loginUrl, 5);
    m_code->setPixmap(QPixmap::fromImage(m_qr));
}
