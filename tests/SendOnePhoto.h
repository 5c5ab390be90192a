#pragma once

#include "SendClient.h"

#include <QString>
#include <chrono>
#include <memory>
#include <thread>

// Sends one photo over loopback as vantego-send does: connects (again and again for up to 10 s,
// as the server thread starts listening shortly after the switch is ticked), opens a session,
// sends the photo in pieces of rate bytes (pieceDelay between them) and closes the session.
// Blocks; run it on a thread of its own while the station's thread serves events.
inline SendStatus SendOnePhoto(quint16 port, int rate, const QString& name, const QByteArray& data,
    std::chrono::milliseconds pieceDelay = std::chrono::milliseconds(0))
{
    QByteArray fileMessage;
    if (CheckPhotoName(name, rate, &fileMessage) != NameProblem::None)
        return SendStatus::BadInput;
    std::unique_ptr<CSendClient> client;
    SendStatus status = SendStatus::Dropped;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status != SendStatus::Ok && std::chrono::steady_clock::now() < end) {
        client = std::make_unique<CSendClient>(rate, 20);
        status = client->Connect(QStringLiteral("127.0.0.1"), port);
        if (status != SendStatus::Ok)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status == SendStatus::Ok)
        status = client->OpenSession();
    if (status == SendStatus::Ok)
        status = client->SendPhoto(fileMessage, data, [pieceDelay](qint64, qint64) {
            if (pieceDelay.count() > 0)
                std::this_thread::sleep_for(pieceDelay);
        });
    if (status == SendStatus::Ok)
        status = client->CloseSession();
    return status;
}
