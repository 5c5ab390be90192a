/*
 * Builds the station's metrics as Prometheus exposition text from the station's record, the save
 * folder's free space, the print queue, the listener state and the build version. family writes
 * the HELP and TYPE lines, sample writes one value line, and metric does both. Every helper
 * appends to the same byte array, so the families appear in the order MetricsText calls them.
 */
#include "console/Metrics.h"

#include "console/PrintQueue.h"
#include "server/Station.h"

#include <QDir>
#include <QStorageInfo>
#include <chrono>

#ifndef VT_VERSION
#error "VT_VERSION is the station's version, shown by vantego_build_info"
#endif

namespace {

// When this process started, for vantego_start_time_seconds: set as the program loads, from the
// C++ clock alone (no other static object is touched before its own initialisation).
const qint64 g_processStartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::system_clock::now().time_since_epoch())
                                    .count();

// Writes the "# HELP name help" and "# TYPE name type" lines; the help text goes out unescaped.
void family(QByteArray& text, const char* name, const char* type, const char* help)
{
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

// One value line: name "vantego_listener_up", value 1 and no labels give "vantego_listener_up 1".
void sample(QByteArray& text, const char* name, qint64 value, const QByteArray& labels = {})
{
    text += name;
    if (!labels.isEmpty())
        text += '{' + labels + '}';
    text += ' ' + QByteArray::number(value) + '\n';
}

// A family of one sample.
void metric(QByteArray& text, const char* name, const char* type, const char* help, qint64 value,
    const QByteArray& labels = {})
{
    family(text, name, type, help);
    sample(text, name, value, labels);
}

} // namespace

QByteArray MetricsLabelValue(const QString& value)
{
    QByteArray escaped;
    // Works on UTF-8 bytes, so bytes other than backslash, quote and line feed, including
    // multibyte sequences, pass through unchanged.
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QString WatchedSaveFolder(CStation& station)
{
    const QString folder = station.settings().m_strSourcePath.get();
    // An unset save folder means the working directory.
    return folder.isEmpty() ? QDir::currentPath() : folder;
}

qint64 FreeBytesIn(const QString& folder)
{
    const QStorageInfo storage(folder);
    // A missing folder or an unmounted file system gives -1, which MetricsText leaves out of the
    // text.
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

QByteArray MetricsText(CStation& station)
{
    // One snapshot, so every counter comes from the same moment.
    const CStationRecord::Counters total = station.record().snapshot().total;
    QByteArray text;
    metric(text, "vantego_photos_saved_total", "counter",
        "Photos saved into the save folder since the station started.", total.photosSaved);
    metric(text, "vantego_photos_failed_total", "counter",
        "Photos that failed (timed out, cut short, lost, not written, not moved or not "
        "decodable) since the station started.",
        total.photosFailed);
    metric(text, "vantego_photo_bytes_total", "counter",
        "Bytes of the photos saved since the station started.", total.photoBytes);
    metric(text, "vantego_print_requests_total", "counter",
        "Print requests stored in addprint/ since the station started.", total.printRequests);
    metric(text, "vantego_refused_clients_total", "counter",
        "Client sessions ended because their address is refused, since the station started.",
        total.refusedClients);

    // The family header is written even when the sample is skipped, so the metric's type is still
    // announced.
    family(text, "vantego_save_folder_free_bytes", "gauge",
        "Bytes free for the station in the save folder's file system.");
    if (const qint64 free = FreeBytesIn(WatchedSaveFolder(station)); free >= 0)
        sample(text, "vantego_save_folder_free_bytes", free);

    // Uses the stuck minutes from the settings and the present time.
    const PrintQueue queue = ReadPrintQueue();
    metric(text, "vantego_print_queue_requests", "gauge",
        "Print requests waiting in addprint/ for the print program.", queue.count);
    metric(text, "vantego_print_queue_stuck_requests", "gauge",
        "Print requests waiting longer than the set minutes.", queue.stuckCount);
    metric(text, "vantego_print_queue_oldest_age_seconds", "gauge",
        "Age of the oldest waiting print request; 0 when none waits.", queue.oldestAgeSeconds);

    metric(text, "vantego_listener_up", "gauge", "1 while the station listens for clients, else 0.",
        station.listenerStatus().state == ListenerState::Listening ? 1 : 0);
    metric(text, "vantego_connections_allowed", "gauge",
        "1 while connections are switched on, else 0.", station.connectionsAllowed() ? 1 : 0);

    family(text, "vantego_start_time_seconds", "gauge",
        "Start time of the station's process since the Unix epoch in seconds.");
    // Written by hand because sample takes only whole numbers: the start time in milliseconds
    // becomes seconds with three decimals, so 12345 ms gives 12.345.
    text += "vantego_start_time_seconds "
        + QByteArray::number(double(g_processStartMs) / 1000.0, 'f', 3) + '\n';
    // The version goes through label escaping because it is a label value.
    metric(text, "vantego_build_info", "gauge", "The station's version; the value is always 1.", 1,
        "version=\"" + MetricsLabelValue(QStringLiteral(VT_VERSION)) + '"');
    return text;
}
