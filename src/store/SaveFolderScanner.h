#pragma once

class CStationCore;

// Starts SaveFolderScanProc on a worker thread of the core and returns at once. Called once,
// near the end of the window's start-up.
void StartSaveFolderScan(CStationCore& core);

// Empties the thumbnail strip and makes a thumbnail of every JPEG file directly inside the save
// folder, in the order the folder listing gives, pausing 300 ms after every file; afterwards
// asks the timer to preview the last JPEG file when the strip holds a thumbnail. Runs on the
// scanner thread; returns 0.
int SaveFolderScanProc(CStationCore& core);
