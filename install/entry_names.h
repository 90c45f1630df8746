// The rules a relative name obeys before the install acts on it in the data folder, whether it
// comes from a package's entry or from the journal of an interrupted install: appended to the
// data folder it stays inside it on every system, and it never reaches the names the install
// keeps its work under.
#pragma once

#include <string>

// Why name may not be used below the data folder: it could lead outside it (a ".." component,
// an absolute name, a drive letter, a backslash where the system separates folders with it), or
// its first component (after any "." or empty ones) is one of the install's work names. Empty
// when the name may be used.
std::string entryNameRefusal(const std::string& name);

// The first component of name that is neither empty nor "."; empty when there is none, that is
// when name, appended to a folder, names that folder itself.
std::string topComponent(const std::string& name);
