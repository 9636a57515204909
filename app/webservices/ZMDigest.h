#pragma once
// Digests of data written as lower-case hexadecimal: the display images'
// checksums and the recognition of the image server's own pictures.

#include <string>
#include <string_view>

std::string md5HexDigest(std::string_view data);
std::string sha256HexDigest(std::string_view data);
