#pragma once

// Start record of a scanner thread. It carries nothing the scanner reads: the starter creates
// it on the heap and the scanner thread owns it and releases it when it ends.
struct ScanParams { };
