#include "net/openssl_setup.h"

#include "platform/root_certificates.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

void setUpOpenSsl() {
    if (platform::openSslMayReadItsConfigFile()) return;
    // The first initialisation decides: a later one that asks for the file finds it settled.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}
