// The reference update server for C++ tests: publishing a game folder with server/publish, and
// serving the published root on loopback (PHP's built-in server, nginx passing update.php to
// PHP-FPM, or nginx serving the publisher's static copy alone) through
// tests/server/kelvarin_servers.py for as long as a ReferenceServer lives.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace servertest {

// Runs a program with arguments (argv[0] is its path or name), waits for it; its exit code, or
// -1 when it could not be started or did not exit normally. Its standard output goes to output
// when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Publishes folder as the package of type with the update text into the server root, signed
// with the secret key file when one is named, with the publisher's further options; returns the
// new version string (empty when the publisher failed).
std::string publishGame(const std::string& root, const std::string& folder, const std::string& type,
                        const std::string& text, const std::string& keyFile = "",
                        const std::vector<std::string>& options = {});

// Makes a release key pair with server/keygen: the secret key at keyFile; returns the public
// key as the launcher takes it (empty when keygen failed).
std::string makeReleaseKey(const std::string& keyFile);

// The package file of that type and version under root.
std::string publishedPackage(const std::string& root, const std::string& type,
                             const std::string& version);

class ReferenceServer {
public:
    enum class Kind { PhpBuiltin, NginxFpm, NginxStatic };

    // Starts serving root; port 0 takes a free port. Waits until the server answers.
    ReferenceServer(Kind kind, const std::string& root, unsigned short port = 0);
    // Stops the server and waits until its files are gone.
    ~ReferenceServer();
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // 0 when the server did not start.
    unsigned short port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_input = -1;  // the helper stops when this end is closed
    unsigned short m_port = 0;
};

}  // namespace servertest
