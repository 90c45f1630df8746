/*
 * Builds a small nginx site in a temporary folder and runs it for as long as the TlsSite lives.
 * The constructor works in a fixed order: folders, certificates, package, ports, configuration,
 * then the process, because the configuration names the ports and nginx reads it at start. m_made
 * gathers the outcome of the certificate script and of the wait for each port, and ready() reports
 * it.
 */
#include "tests/support/tls_site.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

bool makeTestCertificates(const std::string& folder) {
    const std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/update/make_test_certificates.sh";
    fs::create_directories(folder);
    return std::system(("cd '" + folder + "' && sh '" + script + "' >/dev/null 2>&1").c_str()) == 0;
}

TlsSite::TlsSite(const std::string& package, const std::string& version) : m_package(package) {
    fs::create_directories(m_dir / "www/game");
    fs::create_directories(m_dir / "tmp");
    m_made = makeTestCertificates(m_dir / "certs");
    writeFile(m_dir / "www/game/package.zip", m_package);
    for (Served served : {Served::Good, Served::OtherHost, Served::Expired, Served::SelfSigned, Served::Plain}) {
        m_ports[served] = freeLoopbackPort();
    }
    writeFile(m_dir / "nginx.conf", config(version));
    // m_nginx is declared after m_dir and so destroyed first: nginx has stopped before its folder
    // is removed.
    m_nginx = std::make_unique<ServerProcess>(
        std::vector<std::string>{"nginx", "-p", m_dir.path(), "-e", m_dir / "error.log", "-c", m_dir / "nginx.conf"},
        m_dir / "nginx.log");
    // Once m_made is false the remaining ports are not waited for, so a server that fails to start
    // costs one timeout at most.
    for (const auto& entry : m_ports) m_made = m_made && waitForLoopbackPort(entry.second, 30000);
}

std::string TlsSite::log() const {
    return readFile(m_dir / "error.log") + readFile(m_dir / "nginx.log");
}

std::string TlsSite::config(const std::string& version) const {
    const std::map<Served, std::string> certificates = {{Served::Good, "good"},
                                                        {Served::OtherHost, "otherhost"},
                                                        {Served::Expired, "expired"},
                                                        {Served::SelfSigned, "selfsigned"}};
    std::string servers;
    for (const auto& [served, port] : m_ports) {
        servers += "  server {\n    listen 127.0.0.1:" + std::to_string(port);
        if (served != Served::Plain) {
            const std::string name = m_dir / "certs/" + certificates.at(served);
            servers += " ssl;\n    ssl_certificate " + name + ".pem;\n    ssl_certificate_key " + name + ".key";
        }
        servers += ";\n    root " + m_dir / "www" + ";\n" +
                   "    location = /kelvarin/update.php { default_type text/plain; return 200 $answer; }\n" +
                   "    location /slow/ { alias " + m_dir / "www/game/" + "; limit_rate 16k; }\n  }\n";
    }
    const std::string temp = m_dir / "tmp";
    // As root the workers must also run as root to read a folder only root may enter.
    return std::string(geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nworker_processes 1;\npid " +
           m_dir / "nginx.pid" + ";\nerror_log " + m_dir / "error.log" +
           ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  client_body_temp_path " + temp +
           ";\n  proxy_temp_path " + temp + ";\n  fastcgi_temp_path " + temp + ";\n  uwsgi_temp_path " + temp +
           ";\n  scgi_temp_path " + temp + ";\n" + "  map $arg_action $answer {\n    md5 " + version +
           ";\n    file /game/package.zip;\n    size " + std::to_string(m_package.size()) +
           ";\n    text \"news\";\n  }\n" + servers + "}\n";
}

}  // namespace testsupport
