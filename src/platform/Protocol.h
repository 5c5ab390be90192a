#pragma once

#include <QByteArray>

// The wire protocol between a capture program and the station, in one place for the station's
// session and the sending client.

// What a client sends. The station tests a message up to its first zero byte: a word is the
// whole message, a prefix begins it and the rest is the message's text.
namespace Word {
inline constexpr char Vantego[] = "vantego";
inline constexpr char OnLine[] = "on_line";
inline constexpr char KeepOnLine[] = "keep_on_line";
inline constexpr char PicDataFail[] = "PicDataFail";
inline constexpr char Disconnect[] = "disconnect";
} // namespace Word
namespace Prefix {
inline constexpr char File[] = "file:";
inline constexpr char PictureByte[] = "PictureByte:";
inline constexpr char PicDataFinish[] = "PicDataFinish:";
inline constexpr char AddPrint[] = "add_print:";
inline constexpr char Size[] = "size:";
} // namespace Prefix

// The station's replies, byte for byte (zero bytes included).
namespace Reply {
inline const QByteArray Greeting("vantego\0", 8);
inline const QByteArray ConnectOk("connect_ok", 10);
inline const QByteArray Ok("ok", 2);
inline const QByteArray Create("create", 6);
inline const QByteArray PicByte("Pic_byte", 8);
inline const QByteArray PicOk("pic_ok\0\0", 8);
inline const QByteArray PicFail("pic_fail\0\0", 10);
inline const QByteArray SizeOk("size_ok\0", 8);
inline const QByteArray SOk("s_ok", 4);
inline const QByteArray AddPrintOk("add_print_ok", 12);
inline const QByteArray Di("Di", 2);
} // namespace Reply
