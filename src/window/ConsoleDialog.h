#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;

// The QR code of a text (libqrencode, error correction level M) as a black-on-white image,
// each module scale pixels square, with the quiet zone of four modules around it. A null image
// when the text cannot be encoded.
QImage MakeQrImage(const QString& text, int scale);

// "网页控制台": where a phone or another PC reaches the station's web console. The QR code
// carries the key in the address's fragment, so that scanning it logs the phone in; the address
// shown as text leaves the key out. Window's thread.
class CConsoleDialog : public QDialog {
    Q_OBJECT
public:
    // One entry for each of the station's addresses: the address as shown and the one the QR
    // code carries (with the key).
    struct Address {
        QString url;
        QString loginUrl;
    };
    CConsoleDialog(const QList<Address>& addresses, QWidget* parent = nullptr);

    QString shownUrl() const;
    QImage qrImage() const { return m_qr; }

private:
    void showAddress(int index);

    QList<Address> m_addresses;
    QComboBox* m_choice = nullptr;
    QLabel* m_url = nullptr;
    QLabel* m_code = nullptr;
    QImage m_qr;
};
