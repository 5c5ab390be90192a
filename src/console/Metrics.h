#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class CStation;

// The Content-Type of the metrics' text.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The station's figures in the Prometheus text exposition format (version 0.0.4), for
// "/metrics". Counters count since the station's process started and never go down:
//   vantego_photos_saved_total, vantego_photos_failed_total, vantego_photo_bytes_total,
//   vantego_print_requests_total, vantego_refused_clients_total;
// gauges: vantego_save_folder_free_bytes (left out while the folder cannot be measured),
//   vantego_print_queue_requests, vantego_print_queue_stuck_requests,
//   vantego_print_queue_oldest_age_seconds, vantego_listener_up, vantego_connections_allowed,
//   vantego_start_time_seconds, vantego_build_info{version="..."}.
// Reads the print queue and the save folder's free space. Window's thread (the station's).
QByteArray MetricsText(CStation& station);

// The folder whose free space decides whether photos can still be received: the save folder,
// or the working directory (where image/ lies) while none is set.
QString WatchedSaveFolder(CStation& station);
// Bytes free for the station's user in folder's file system; -1 when it cannot be measured.
// Safe from any thread.
qint64 FreeBytesIn(const QString& folder);

// A label value as the text format writes it: backslash, double quote and line feed escaped.
QByteArray MetricsLabelValue(const QString& value);
