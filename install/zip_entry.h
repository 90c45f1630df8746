// One entry of a zip archive's central directory as minizip hands it over, read as the
// launcher installs it (classifyZipRecord decides what the entry is).
#pragma once

#include "install/zip_directory.h"

#include <minizip/unzip.h>

#include <string>
#include <vector>

using ZipEntry = ZipRecord;

// Reads the directory record of the archive's current entry into info and entry, the name
// through nameBuffer (reused from entry to entry). False when the record cannot be read.
bool readZipEntry(unzFile zip, std::vector<char>& nameBuffer, unz_file_info64& info, ZipEntry& entry);

// A buffer that holds every name a zip can store (name lengths are 16 bits).
std::vector<char> zipNameBuffer();
