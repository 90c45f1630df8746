#include "update/update_download.h"

// The worker arrives with the package extraction.
void runUpdateDownload() {}
