// OpenSSL's configuration file against the launcher's start: a file that would make every
// digest fail (it asks for a FIPS provider nobody has) is read on POSIX, where it is the
// system's, and never on Windows, where any local user could plant one. One test per program:
// OpenSSL settles its configuration once per process.
#include "install/digest.h"
#include "platform/root_certificates.h"
#include "tests/support/test_support.h"
#include "net/openssl_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

TEST(OpenSslConfig, IsReadOnlyWhereThePlatformAllowsIt) {
    TempDir dir;
    const std::string config = dir / "openssl.cnf";
    writeFile(config, "openssl_conf = start\n[start]\nalg_section = algorithms\n"
                      "[algorithms]\ndefault_properties = fips=yes\n");
    ScopedEnv planted("OPENSSL_CONF", config.c_str());
    setUpOpenSsl();
    const std::string abc = hexDigest(Digest::Kind::Sha256, "abc");
    const std::string expected = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    if (platform::openSslMayReadItsConfigFile()) {
        EXPECT_NE(abc, expected) << "the planted file was not read: this test shows nothing";
    } else {
        EXPECT_EQ(abc, expected);
    }
}
