// The "ROOT" system store as the platform layer hands it to OpenSSL.
#include "platform/root_certificates.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Every entry is a whole DER certificate, and the store holds many certificate authorities
// (wine fills it from the host's CA bundle, Windows from its own roots; both also keep a few
// entries that are no CA, which verification then never takes as an issuer).
TEST(WindowsRootCertificates, AreWholeDerCertificatesMostlyOfAuthorities) {
    const std::vector<std::string> certificates = platform::systemRootCertificates();
    std::size_t authorities = 0;
    for (const std::string& der : certificates) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(bytes, reinterpret_cast<const unsigned char*>(der.data()) + der.size());
        if (X509_check_ca(certificate) != 0) ++authorities;
        X509_free(certificate);
    }
    EXPECT_GT(authorities, 10u);
}

