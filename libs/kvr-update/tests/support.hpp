/*
 * Gives a test a folder of its own, byte-for-byte file access and a throwaway Ed25519 key pair.
 * TempDir owns its folder for one scope, so paths built from it are good only while the object
 * lives. TestSigner hands out its public key and signatures as base64, with raw_sign for tests
 * that alter the signature's bytes first.
 */
#pragma once
// Temporary folders, files and signing keys for the update tests.

#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kvr/core/base64.hpp"

namespace kvr_update_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the string must be writable and is read only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "kvr-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a file-system error from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the original still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A signing key made for one test; its public half goes where the build's key would.
struct TestSigner {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  TestSigner() {
    // sodium_init returns 1 when an earlier signer already initialised the library, so only a
    // negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(pk.data(), sk.data());
  }
  [[nodiscard]] std::string public_key() const { return kvr_core::encode_base64(pk); }
  [[nodiscard]] std::array<std::uint8_t, crypto_sign_BYTES> raw_sign(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return sig;
  }
  [[nodiscard]] std::string sign(std::string_view message) const { return kvr_core::encode_base64(raw_sign(message)); }
};

}  // namespace kvr_update_test
