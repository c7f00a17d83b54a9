#pragma once
// Secrets at rest (remembered passwords, tokens): sealed with a random key of this user that
// lives in its own 0600 file outside the data root, so that accounts.toml alone reveals nothing.
//
// A sealed value is the text "kvr-secretbox:1:" followed by the padded standard Base64 of a
// 24-byte nonce and the secretbox cipher text. Any other text is a plain value of an older file.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"

namespace kvr_auth {

class SecretBox {
 public:
  // The key is read (or made, on the first seal) at this path.
  explicit SecretBox(std::filesystem::path key_file);
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  [[nodiscard]] const std::filesystem::path& key_file() const noexcept { return key_file_; }

  [[nodiscard]] static bool is_sealed(std::string_view stored) noexcept;

  // Creates the key file (0600, in folders made 0700) when there is none yet.
  [[nodiscard]] kvr_core::Result<std::string> seal(std::string_view plain);
  // The plain text of a sealed value; none when it cannot be opened (no key, another key,
  // damaged text). Never creates a key.
  [[nodiscard]] std::optional<std::string> open(std::string_view sealed);

 private:
  [[nodiscard]] kvr_core::Result<std::string> load_key(bool create);

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<std::string> key_;  // guarded by mutex_
};

// <XDG_CONFIG_HOME or ~/.config>/KVR/accounts.key; without either, the private temporary folder.
[[nodiscard]] std::filesystem::path default_secret_key_file();

}  // namespace kvr_auth
