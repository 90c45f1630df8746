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
//
// As a launcher version of a per-user install it is the product's program too: --version and
// --self-test, and the self-update of its install. Its version is KELVARIN_E2E_VERSION where the
// build of a test variant gives one (else the build setting's), and a file release-keys.txt beside
// the program, when there, holds its keys in place of the variable's: each version of a test
// install carries its own, as each product build carries its own. KELVARIN_E2E_FAILS_TO_START
// builds a version that passes --self-test but fails every normal start before its window.
#include "launcher/program_entry.h"
#include "platform/own_program.h"
#include "self_update_settings.h"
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

#ifndef KELVARIN_E2E_VERSION
#define KELVARIN_E2E_VERSION KELVARIN_LAUNCHER_VERSION
#endif

std::string keysBesideProgram() {
    const std::string program = platform::runningProgramPath();
    std::ifstream file(program.substr(0, program.find_last_of("/\\") + 1) + "release-keys.txt", std::ios::binary);
    std::string keys;
    std::getline(file, keys);
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    LauncherBuild build;
    build.selfUpdate = {KELVARIN_E2E_VERSION, KELVARIN_LAUNCHER_TYPE, true};
    const std::string fileKeys = keysBesideProgram();
    const char* variableKeys = std::getenv("KELVARIN_TEST_RELEASE_KEYS");
    build.releaseKeys = decodePublicKeys(!fileKeys.empty() ? fileKeys : variableKeys ? variableKeys : "");
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version" || first == "--self-test") return runLauncherProgram(argc, argv, build);
#ifdef KELVARIN_E2E_FAILS_TO_START
    std::printf("Launcher version: %s\nThis build fails every normal start.\n", KELVARIN_E2E_VERSION);
    return 3;
#endif
    const char* variable = "KELVARIN_TEST_UPDATE_PORT";
    const char* text = std::getenv(variable);
    unsigned short port = portIn(text);
    if (port == 0) {
        std::fprintf(stderr, "kelvarin-launcher-e2e: %s must be the update server's loopback port (1-65535), not %s%s%s\n",
                     variable, text ? "\"" : "", text ? text : "unset", text ? "\"" : "");
        return 2;
    }
    const char* url = std::getenv("KELVARIN_TEST_UPDATE_URL");
    std::string trusted = builtInTrustedCertificates();
    if (const char* caFile = std::getenv("KELVARIN_TEST_TRUSTED_CA")) {
        std::ostringstream text;
        text << std::ifstream(caFile, std::ios::binary).rdbuf();
        trusted = text.str();
    }
    build.updateServerUrl = url ? url : "http://127.0.0.1";
    build.updateServerPort = port;
    build.trustedCertificates = trusted;
    if (const char* rootFile = std::getenv("KELVARIN_TEST_ROOT")) {
        std::ostringstream text;
        text << std::ifstream(rootFile, std::ios::binary).rdbuf();
        build.builtInRoot = text.str();
    }
    if (const char* channel = std::getenv("KELVARIN_TEST_CHANNEL")) build.channel = channel;
    return runLauncherProgram(argc, argv, build);
}
