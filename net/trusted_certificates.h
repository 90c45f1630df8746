// The certificate authorities trusted for https:// beside the system's own: the PEM text of
// the KELVARIN_TRUSTED_CA build setting (a publisher's private CA), embedded when the launcher
// is built. Empty when the setting is.
#pragma once

#include <string>

const std::string& builtInTrustedCertificates();
