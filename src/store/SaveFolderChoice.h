#pragma once

#include <QString>

// True when a chosen save folder contains one of the station's internal folder names
// ("Config", "Pic_P", "Pic_B", "Pic_R", "Pic_S", "Pic_T", letter case exact) after its first
// character. Safe from any thread.
bool IsInternalFolderPath(const QString& path);

// Why photos could not be saved into folder: "" when a file can be created there and removed
// again, else the system's reason (a missing folder, no permission, a read-only file system).
// Tries with a real file, since permission bits alone do not tell (a read-only mount, an
// administrator's rights). Safe from any thread.
QString SaveFolderWriteProblem(const QString& folder);
