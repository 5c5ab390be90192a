#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>

// Every test runs in a fresh temporary working directory, since the station's folders are
// relative to it. Pauses are cut to a hundredth by default; a test that checks real timing
// calls useRealPauses().
class StationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void useRealPauses();
    // Creates the folders a working station has: Config/, Config/LOG/, image, addprint/.
    void makeStationFolders();
    QString path(const QString& relative) const; // absolute path inside the working directory

    QTemporaryDir m_dir;
    QString m_previousDir;
};

// Polls until the predicate holds or the deadline passes.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline);

QByteArray readFileBytes(const QString& path);
void writeFileBytes(const QString& path, const QByteArray& bytes);

// A real JPEG of the given size, encoded by Qt.
QByteArray makeJpeg(int width, int height, int quality = 90);

// Plain blocking loopback client that checks exact bytes.
class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // receiveBufferBytes > 0 sets a small receive buffer before connecting (a client whose
    // buffer fills soon when it stops reading).
    bool connectTo(quint16 port, int timeoutMs = 5000, int receiveBufferBytes = 0);
    void send(const QByteArray& bytes);
    // Reads exactly n bytes, or fewer when the deadline passes or the peer closes.
    QByteArray read(int n, int timeoutMs = 5000);
    // True when the peer closed (reads EOF) within the deadline, with no bytes pending.
    bool closedByPeer(int timeoutMs = 5000);
    // Everything that arrives within timeoutMs.
    QByteArray drain(int timeoutMs);
    void shutdownWrite();
    void close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The log lines of today's day file, in file order.
QStringList todaysLogMessages();
