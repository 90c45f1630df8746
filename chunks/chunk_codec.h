// One chunk packed and unpacked: a zstd frame of its raw bytes, judged on the way out by the
// chunk's size and hash.
#pragma once

#include "chunks/chunk_index.h"

#include <string>

// The zstd frame of raw (its content size recorded in the frame).
std::string packChunk(const char* raw, std::size_t size);

// The raw bytes of a packed chunk, into out (resized to chunk.rawSize). Empty reason when the
// frame decodes to exactly chunk.rawSize bytes whose SHA-256 is chunk.hash; else the reason it
// was refused, and out holds nothing to use.
std::string unpackChunk(const char* packed, std::size_t size, const ChunkRef& chunk, std::string& out);
