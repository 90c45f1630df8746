// The launcher as the window tests run it (kelvarin-launcher-e2e): the product's run, with the
// update server on loopback at the port the test chose and passed in KELVARIN_TEST_UPDATE_PORT,
// so that tests can run side by side, each with a server of its own, and with the release keys in
// KELVARIN_TEST_RELEASE_KEYS (as the build setting takes them; unset: releases are not signed),
// so that a test can sign with a key it made; KELVARIN_TEST_UPDATE_URL replaces the base URL
// "http://127.0.0.1" (for "https://localhost"), and KELVARIN_TEST_TRUSTED_CA names a PEM file of
// authorities trusted beside the system's, as KELVARIN_TRUSTED_CA embeds them in the product;
// KELVARIN_TEST_ROOT names a root record built in as KELVARIN_UPDATE_ROOT builds one in, and
// KELVARIN_TEST_CHANNEL replaces the build's release channel.
// Only this test build reads the variables; without
// a port the program ends at once, before any check or window.
#include "launcher/run_launcher.h"
#include "update/release_record.h"
#include "net/trusted_certificates.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The port in text of decimal digits only, 1 to 65535; 0 for anything else.
unsigned short portIn(const char* text) {
    if (!text || !*text) return 0;
    unsigned long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
        if (value > 65535) return 0;
    }
    return static_cast<unsigned short>(value);
}

}  // namespace

int main() {
    const char* variable = "KELVARIN_TEST_UPDATE_PORT";
    const char* text = std::getenv(variable);
    unsigned short port = portIn(text);
    if (port == 0) {
        std::fprintf(stderr, "kelvarin-launcher-e2e: %s must be the update server's loopback port (1-65535), not %s%s%s\n",
                     variable, text ? "\"" : "", text ? text : "unset", text ? "\"" : "");
        return 2;
    }
    const char* keys = std::getenv("KELVARIN_TEST_RELEASE_KEYS");
    const char* url = std::getenv("KELVARIN_TEST_UPDATE_URL");
    std::string trusted = builtInTrustedCertificates();
    if (const char* caFile = std::getenv("KELVARIN_TEST_TRUSTED_CA")) {
        std::ostringstream text;
        text << std::ifstream(caFile, std::ios::binary).rdbuf();
        trusted = text.str();
    }
    std::string root;
    if (const char* rootFile = std::getenv("KELVARIN_TEST_ROOT")) {
        std::ostringstream text;
        text << std::ifstream(rootFile, std::ios::binary).rdbuf();
        root = text.str();
    }
    const char* channel = std::getenv("KELVARIN_TEST_CHANNEL");
    return runLauncher(url ? url : "http://127.0.0.1", port, decodePublicKeys(keys ? keys : ""), trusted, root,
                       channel ? channel : "");
}
