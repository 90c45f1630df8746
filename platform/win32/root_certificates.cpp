// The "ROOT" system store: the roots Windows and its updates keep trusted.
#include "platform/root_certificates.h"

#include <windows.h>
#include <wincrypt.h>

namespace platform {

// Copies the encoded bytes of each certificate in the system store into a string of its own, and
// gives an empty list when the store cannot be opened.
std::vector<std::string> systemRootCertificates() {
    std::vector<std::string> certificates;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return certificates;
    // Each call frees the certificate handed to it, so the body must not free one, and leaving the
    // loop early would leak the current one.
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(store, nullptr); certificate;
         certificate = CertEnumCertificatesInStore(store, certificate)) {
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                  certificate->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return certificates;
}

bool openSslDefaultPathsAreSystemRoots() {
    return false;
}

bool openSslMayReadItsConfigFile() {
    return false;
}

}  // namespace platform
