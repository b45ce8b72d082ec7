/*
 * Hashes a whole buffer with SHA-256 through OpenSSL's EVP interface and checks a given digest
 * against it.
 */
#include "mendrel/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>

namespace mendrel {

Bytes sha256(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context) throw std::bad_alloc();
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  // These calls fail only when OpenSSL itself cannot allocate.
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    throw std::bad_alloc();
  }
  // The buffer starts at EVP_MAX_MD_SIZE and is cut to the written length, 32 bytes for SHA-256.
  digest.resize(length);
  return digest;
}

bool verifySha(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> digest) {
  const Bytes computed = sha256(bytes);
  // The size test comes first, so std::equal never reads beyond `digest`.
  return computed.size() == digest.size() &&
         std::equal(computed.begin(), computed.end(), digest.begin());
}

}  // namespace mendrel
