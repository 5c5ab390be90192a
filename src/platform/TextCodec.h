#pragma once

#include <QByteArray>
#include <QString>

namespace vt {

// Decodes a client's text from GBK (code page 936). Bytes that are no GBK text become U+FFFD;
// decoding never fails. Safe from any thread.
QString DecodeClientText(QByteArrayView bytes);

} // namespace vt
