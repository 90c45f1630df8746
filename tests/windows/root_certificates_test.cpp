// The "ROOT" system store as the platform layer hands it to OpenSSL.
#include "platform/root_certificates.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Every entry is a whole DER certificate of a certificate authority; the store is not empty
// (wine fills it from the host's CA bundle, Windows from its own roots).
TEST(WindowsRootCertificates, AreCertificateAuthoritiesInDer) {
    const std::vector<std::string> certificates = platform::systemRootCertificates();
    EXPECT_GT(certificates.size(), 10u);
    for (const std::string& der : certificates) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(bytes, reinterpret_cast<const unsigned char*>(der.data()) + der.size());
        EXPECT_NE(X509_check_ca(certificate), 0);
        X509_free(certificate);
    }
}
