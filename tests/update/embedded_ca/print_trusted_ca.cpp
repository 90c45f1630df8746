/*
 * Writes the built-in trusted certificates to standard output, unchanged.
 */
#include "net/trusted_certificates.h"

#include <cstdio>

int main() {
    const std::string& text = builtInTrustedCertificates();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
