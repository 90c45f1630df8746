// The update server's queries. Every one is a GET over HTTP/1.0 of
// "/kelvarin/update.php?action=<action>" (plus "&type=" and the package type for all but the
// text query) on a short-lived client.
#pragma once

#include "net/http_response.h"
#include "net/trusted_certificates.h"
#include "update/root_record.h"

#include <cstddef>
#include <optional>

#include <string>
#include <vector>

// Where the update server is and which package the launcher asks it for.
struct UpdateServer {
    std::string baseUrl;   // "http://" or "https://" and the host name
    unsigned short port;   // 0: the scheme's port
    std::string packageType;
    // Raw Ed25519 keys a release record must be signed with; none: releases are not signed and
    // no record is asked for.
    std::vector<std::string> releaseKeys = {};
    // Certificate authorities (PEM) trusted for https:// beside the system's roots.
    std::string trustedCertificates = builtInTrustedCertificates();
    // The release channel the signed release is asked for ("stable" asks as before).
    std::string channel = "stable";
    // The root the launcher trusts at the start of a check (the built-in one, or a newer one
    // kept in the data folder); none: releaseKeys alone, a threshold of 1, no rotation and no
    // timestamp. With a root, its release role replaces releaseKeys.
    std::optional<RootRecord> root = std::nullopt;
    // The running launcher's version X.Y.Z, held against a release's min_launcher; empty: the
    // version this build of the update layer carries.
    std::string launcherVersion = {};
};

enum class UpdateAction {
    Md5,   // the current package's version string
    Text,  // the update text
    Size,  // the package size in bytes, as decimal text
    File,  // the server path of the package archive
    Release,  // the signed release record
};

// Path and query of an action, for instance "/kelvarin/update.php?action=md5&type=win_lite".
std::string updateQuery(UpdateAction action, const std::string& packageType);

// Sends one query on a new client.
HttpResponse askUpdateServer(const UpdateServer& server, UpdateAction action);
// Path and query of root version N, "/kelvarin/update.php?action=root&version=N", and of the
// timestamp record, "/kelvarin/update.php?action=timestamp".
std::string rootQuery(std::uint64_t version);
std::string timestampQuery();

// Sends a GET of target on a new client, as askUpdateServer sends its queries, whose memory
// bound holds a body of maxBodySize bytes and a head, not much more: a server that sends more,
// or never stops, fails the query early.
HttpResponse askUpdateServerAt(const UpdateServer& server, const std::string& target,
                               std::size_t maxBodySize = SIZE_MAX / 2);

// A one-line answer (the version, the size, the file path) without the one line end that
// `echo` or a Windows editor leaves after it ("\r\n", "\n" or "\r"); anything else stays, so
// a second line end or text after one is still seen and judged by the caller.
std::string answerLine(std::string body);
