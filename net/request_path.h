// The package path the update server names, made fit for a request line.
#pragma once

#include "platform/result.h"

#include <string>

// The path with every byte outside the characters a URI may hold as they are (letters, digits,
// "-._~", "!$&'()*+,;=", ":@/?" and a "%" that starts an escape of two hex digits) written as
// "%XX"; so a space goes out as "%20" and a path the server wrote already encoded reaches the
// same file. A path holding CR, LF or NUL is refused: those would end the request line or cut
// it short, and no file name the server serves has them.
struct RequestPath {
    platform::Result result;
    std::string path;
};
RequestPath encodeRequestPath(const std::string& path);
