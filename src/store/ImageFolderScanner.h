#pragma once

class CStationCore;

// Starts ImageFolderScanProc on a worker thread of the core and returns at once. The timer's
// trigger calls it after 60 idle ticks, right after emptying the failed-photo list.
void StartImageFolderScan(CStationCore& core);

// Looks at every entry of "image": each file is decoded once; a readable JPEG-named file is
// moved into the save folder (never over an existing file; not at all while no save folder is
// set), an unreadable JPEG-named file is listed in the failed-photo list; 300 ms pause after
// every file. The file the session is writing counts as unreadable and is neither read nor
// moved. Runs on the scanner thread; returns 0.
int ImageFolderScanProc(CStationCore& core);
