/*
 * Builds the string on the first call; later calls share it.
 */
#include "net/trusted_certificates.h"

#include "trusted_ca.h"

const std::string& builtInTrustedCertificates() {
    static const std::string text(trustedCaPem);
    return text;
}
