#include "console/Metrics.h"

#include "server/Station.h"

QByteArray MetricsText(CStation& station)
{
    const CStationRecord::Snapshot record = station.record().snapshot();
    QByteArray text;
    text += "# HELP vantego_photos_saved_total Photos saved into the save folder.\n"
            "# TYPE vantego_photos_saved_total counter\n";
    text += "vantego_photos_saved_total " + QByteArray::number(record.total.photosSaved) + '\n';
    return text;
}
