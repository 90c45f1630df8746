// OpenSSL's start, made before any other OpenSSL call of the program.
#pragma once

// Where the platform says OpenSSL may not read its configuration file, initialises libcrypto
// and libssl without it: no later call loads it then, whatever OPENSSL_CONF says or the
// built-in folder holds. Elsewhere it does nothing, and OpenSSL reads the system's file as usual.
// Safe to call more than once and from any thread; it must come before OpenSSL's first use to
// have its effect.
void setUpOpenSsl();
