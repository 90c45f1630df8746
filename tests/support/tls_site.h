// nginx on loopback with TLS, for the https:// tests: a test CA and server certificates made
// by openssl when the site starts (tests/update/make_test_certificates.sh), and one server per
// certificate plus a plain HTTP one, each on its own free port. Every server answers the update
// queries (md5: the version, file: /game/package.zip, size: the package's, text: "news") and
// serves the package at /game/package.zip, and at /slow/package.zip at 16 KiB/s.
#pragma once

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <map>
#include <memory>
#include <string>

namespace testsupport {

enum class Served { Good, OtherHost, Expired, SelfSigned, Plain };

// Makes the test CA and the server certificates in folder (ca.pem and the rest); whether
// openssl made them all.
bool makeTestCertificates(const std::string& folder);

class TlsSite {
public:
    TlsSite(const std::string& package, const std::string& version);

    bool ready() const { return m_made && m_nginx && m_nginx->started(); }
    std::string log() const;
    unsigned short port(Served served) const { return m_ports.at(served); }
    std::string caFile() const { return m_dir / "certs/ca.pem"; }
    std::string ca() const { return readFile(caFile()); }
    const std::string& package() const { return m_package; }

private:
    std::string config(const std::string& version) const;

    TempDir m_dir;
    bool m_made = false;
    std::string m_package;
    std::map<Served, unsigned short> m_ports;
    std::unique_ptr<ServerProcess> m_nginx;
};

}  // namespace testsupport
