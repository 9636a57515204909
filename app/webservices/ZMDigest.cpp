#include "app/webservices/ZMDigest.h"

#include <openssl/evp.h>

namespace {

std::string hexDigest(std::string_view data, const EVP_MD* algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &n, algorithm, nullptr) != 1) {
        return "";
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string md5HexDigest(std::string_view data) {
    return hexDigest(data, EVP_md5());
}

std::string sha256HexDigest(std::string_view data) {
    return hexDigest(data, EVP_sha256());
}
