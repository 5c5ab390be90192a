// Placeholder; replaced by the real print-request files.
#include "store/PrintRequests.h"

QString MakeNumericName(const QString& text) { return text; }
AddPrintFields SplitAddPrint(const QString&) { return {}; }
int WriteAddPrintFile(const QString&, const QString&) { return 1; }
void HandleAddPrint(const QString&) { }
int ClearDataFiles() { return 0; }
int FileErrorCause(int) { return 1; }
