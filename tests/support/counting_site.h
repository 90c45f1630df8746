// nginx on a loopback port serving static files (with byte ranges, as nginx does), the update
// queries answered from files, and an access log of the bytes each response sent ($bytes_sent),
// so that a test counts at the server what a launcher transferred.
#pragma once

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct LoggedResponse {
    std::string request;  // the request line
    int status = 0;
    std::string range;    // the Range header, "-" when none
    std::uint64_t bytesSent = 0;  // head and body, as nginx counted them
    std::uint64_t bodyBytes = 0;
};

class CountingSite {
public:
    CountingSite();

    bool ready() const { return m_ready; }
    unsigned short port() const { return m_port; }
    std::string log() const;

    // Serves bytes at path (for example "/kelvarin/packages/win_lite-<md5>.zip").
    void put(const std::string& path, const std::string& bytes);
    // What /kelvarin/update.php answers for action=<action>, whatever the type.
    void answer(const std::string& action, const std::string& body);

    // The responses logged since the last call, up to a request of the test's own that marks
    // the end: nginx's one worker logs every earlier response before it.
    std::vector<LoggedResponse> takeResponses();

private:
    TempDir m_dir;
    unsigned short m_port = 0;
    bool m_ready = false;
    std::size_t m_logRead = 0;  // bytes of the access log already taken
    int m_marks = 0;
    std::unique_ptr<ServerProcess> m_nginx;
};

}  // namespace testsupport
