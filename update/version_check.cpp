#include "update/version_check.h"

// The check itself arrives with the HTTP client.
void retryHttp() {}
