#pragma once

#include <QByteArray>

class CStation;

// The station's figures in the Prometheus text exposition format (version 0.0.4), for
// "/metrics". Window's thread (the station's).
QByteArray MetricsText(CStation& station);
