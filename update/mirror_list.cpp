/*
 * Walks the mirrors until one yields the package: mirrorSource builds host, port and request path,
 * and downloadPackage does the transfer. The one client is pointed at each mirror in turn and not
 * set back afterwards.
 */
#include "update/mirror_list.h"

#include "platform/result.h"
#include "net/redirects.h"

#include <cstdio>

std::optional<MirrorSource> mirrorSource(const std::string& base, const std::string& file) {
    std::optional<RequestTarget> target = parseAbsoluteUrl(base);
    // With a query in the base, the appended file name would land inside the query.
    if (!target || target->path.find('?') != std::string::npos) return std::nullopt;
    std::string path = target->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // One slash joins the two: "/files/" and "/a.zip" give "/files/a.zip". A file of slashes only
    // adds nothing more, as substr would throw if given npos.
    path += "/" + file.substr(file.find_first_not_of('/') == std::string::npos ? file.size()
                                                                                  : file.find_first_not_of('/'));
    // Stored before urlOf reads the target, so the logged URL has the joined path.
    target->path = path;
    return MirrorSource{(target->tls ? "https://" : "http://") + target->host, target->port, path, urlOf(*target)};
}

platform::Result fetchFromMirrors(HttpClient& client, const std::vector<std::string>& mirrors, const std::string& file,
                                const std::string& packagePath, PackageExpectation expected,
                                std::atomic<std::uint64_t>& received, const std::atomic<bool>* stop) {
    expected.continuePart = false;
    for (const std::string& mirror : mirrors) {
        std::optional<MirrorSource> source = mirrorSource(mirror, file);
        if (!source) {
            platform::printReason(platform::failure("a mirror of the release record is not an http or https URL"));
            continue;
        }
        std::printf("Trying the mirror %s\n", source->url.c_str());
        client.setHost(source->baseUrl, source->port);
        // The origin goes into the resume record, which ties a part left behind to this URL.
        expected.origin = source->url;
        platform::Result fetched = downloadPackage(client, source->path, packagePath, expected, received, stop);
        if (fetched.kind != platform::Failure::Failed) return fetched;
    }
    return platform::failure("no mirror gave the package");
}
