#pragma once

#include <QString>

// True when a chosen save folder contains one of the station's internal folder names
// ("Config", "Pic_P", "Pic_B", "Pic_R", "Pic_S", "Pic_T", letter case exact) after its first
// character. Safe from any thread.
bool IsInternalFolderPath(const QString& path);
