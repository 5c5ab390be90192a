/*
 * Checks the metrics page built from a running station. parseMetrics reads MetricsText the way a
 * scraper does and gathers each family's HELP, TYPE and samples, which are then compared with what
 * one session caused. That session saves one photo, queues one print request and loses a second
 * photo by closing mid-transfer. The page is read again after switching off. Where promtool exists
 * it lints the text, and a separate test pins label escaping.
 */
#include "ServerFixture.h"
#include "console/Metrics.h"

#include <QDateTime>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

struct Family {
    QString help;
    QString type;
    // The key is the label block exactly as written, braces and quotes included, which the
    // build_info lookup below relies on.
    QMap<QString, double> samples; // by label text ("" without labels)
};

// Parses the text exposition format 0.0.4 as a scraper does; a line that does not fit it fails
// the test. Every sample must follow its family's HELP and TYPE.
QMap<QString, Family> parseMetrics(const QByteArray& text)
{
    static const QRegularExpression comment(
        QStringLiteral("^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+)$"));
    // A name, then an optional brace block of name="value" pairs, then one space and a value
    // without whitespace. A value may hold escaped characters but no bare quote, backslash or line
    // feed.
    static const QRegularExpression sample(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]|"
                       "\\\\.)*\",?)*\\})? "
                       "(\\S+)$"));
    QMap<QString, Family> families;
    // The format needs a final line feed, so splitting leaves a last empty piece, which is
    // skipped.
    EXPECT_TRUE(text.endsWith('\n'));
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (const QRegularExpressionMatch m = comment.match(line); m.hasMatch()) {
            Family& family = families[m.captured(2)];
            (m.captured(1) == QLatin1String("HELP") ? family.help : family.type) = m.captured(3);
            continue;
        }
        const QRegularExpressionMatch m = sample.match(line);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "not a metrics line: " << line.toStdString();
            continue;
        }
        // Checked before the lookup below, because operator[] would create the family and hide a
        // sample that had no HELP or TYPE.
        EXPECT_TRUE(families.contains(m.captured(1)))
            << "no HELP/TYPE before " << line.toStdString();
        bool ok = false;
        const double value = m.captured(3).toDouble(&ok);
        EXPECT_TRUE(ok) << line.toStdString();
        families[m.captured(1)].samples[m.captured(2)] = value;
    }
    return families;
}

} // namespace

class MetricsTest : public ServerTest { };

TEST_F(MetricsTest, CountersAndGaugesFollowTheStationAndPassPromtool)
{
    useSaveFolder();
    startServer();
    ASSERT_EQ(server().WaitForListenerStatus(5000).state, ListenerState::Listening);
    const QByteArray jpeg = makeJpeg(64, 48);
    {
        TestClient client;
        openSession(client);
        exchange(client, "keep_on_line", "okok");
        exchange(client, "file:m.jpg", "createok");
        exchange(client, "PictureByte:" + QByteArray::number(jpeg.size()), "ok");
        // Sent as 64-byte pieces, and only the last is answered Pic_byteok. For a 130-byte file
        // the pieces start at 0, 64 and 128, and only 128+64 reaches 130.
        for (qsizetype sent = 0; sent < jpeg.size(); sent += 64)
            exchange(client, jpeg.mid(sent, 64),
                sent + 64 >= jpeg.size() ? QByteArray("Pic_byteok") : QByteArray("ok"));
        exchange(client, "PicDataFinish:", kPicOk);
        exchange(client, "add_print:7|A4;", "add_print_okok");
        // A photo lost with its connection.
        exchange(client, "file:lost.jpg", "createok");
        exchange(client, "PictureByte:1000", "ok");
        // Closing after PictureByte but before any data is what brings photosFailed to 1; the wait
        // below gives the station time to notice.
        client.close();
    }
    ASSERT_TRUE(waitFor([&] { return m_station->record().snapshot().total.photosFailed == 1; },
        std::chrono::seconds(5)));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QByteArray text = MetricsText(*m_station);
    const QMap<QString, Family> families = parseMetrics(text);
    const struct {
        const char* name;
        const char* type;
        double value;
    } expected[] = {
        { "vantego_photos_saved_total", "counter", 1 },
        { "vantego_photos_failed_total", "counter", 1 },
        { "vantego_photo_bytes_total", "counter", double(jpeg.size()) },
        { "vantego_print_requests_total", "counter", 1 },
        { "vantego_refused_clients_total", "counter", 0 },
        { "vantego_print_queue_requests", "gauge", 1 },
        { "vantego_print_queue_stuck_requests", "gauge", 0 },
        { "vantego_print_queue_oldest_age_seconds", "gauge", 0 },
        { "vantego_listener_up", "gauge", 1 },
        { "vantego_connections_allowed", "gauge", 1 },
    };
    for (const auto& e : expected) {
        const Family family = families.value(QString::fromLatin1(e.name));
        EXPECT_EQ(family.type, QLatin1String(e.type)) << e.name;
        EXPECT_FALSE(family.help.isEmpty()) << e.name;
        // The fallback is -1, so a missing sample fails instead of passing as 0.
        EXPECT_EQ(family.samples.value(QString(), -1), e.value) << e.name;
    }
    const double free
        = families.value("vantego_save_folder_free_bytes").samples.value(QString(), -1);
    EXPECT_GT(free, 0);
    const double start = families.value("vantego_start_time_seconds").samples.value(QString(), -1);
    // The bounds reject a zero start time. A value in milliseconds would exceed before/1000, so it
    // is rejected too.
    EXPECT_GT(start, 1.6e9);
    EXPECT_LE(start, double(before) / 1000.0);
    // The only build_info sample carries the version label, so its key is the whole label block.
    // VT_TEST_VERSION joins the adjacent string literals.
    EXPECT_EQ(families.value("vantego_build_info")
                  .samples.value(QStringLiteral("{version=\"" VT_TEST_VERSION "\"}"), -1),
        1);

    // Switched off: the listener is down, the counters stay.
    m_station->TurnOff();
    ASSERT_TRUE(waitFor([&] { return m_station->listenerStatus().state == ListenerState::Off; },
        std::chrono::seconds(5)));
    const QMap<QString, Family> off = parseMetrics(MetricsText(*m_station));
    EXPECT_EQ(off.value("vantego_listener_up").samples.value(QString()), 0);
    EXPECT_EQ(off.value("vantego_connections_allowed").samples.value(QString()), 0);
    EXPECT_EQ(off.value("vantego_photos_saved_total").samples.value(QString()), 1);

    // Prometheus's own linter, where it is installed (Debian's prometheus package).
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    // The skip comes after every other assertion, so those still count without promtool.
    if (promtool.isEmpty())
        GTEST_SKIP() << "promtool is not installed";
    QProcess check;
    // The command reads standard input, hence the write and the closed write channel. It lints the
    // page taken while the station was on.
    check.start(promtool, { QStringLiteral("check"), QStringLiteral("metrics") });
    ASSERT_TRUE(check.waitForStarted(5000));
    check.write(text);
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
}

TEST(MetricsLabelTest, LabelValuesEscapeBackslashQuoteAndLineFeed)
{
    // Backslash, quote and line feed each become a two-character escape, while the space and the
    // non-ASCII character pass through as UTF-8.
    EXPECT_EQ(MetricsLabelValue(QStringLiteral("a\\b\"c\nd 照")),
        QByteArray("a\\\\b\\\"c\\nd ") + QStringLiteral("照").toUtf8());
}
