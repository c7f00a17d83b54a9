/*
 * Seals short texts with a secret key kept in a file and opens them again. A sealed value is a
 * fixed prefix followed by Base64 of nonce, authentication tag and ciphertext. The key is read at
 * first use and then held in memory until the destructor wipes it. Only sealing may create a
 * missing key file; opening treats a missing key as a value it cannot read. One mutex covers key
 * loading in both directions.
 */
#include "kvr/auth/secret_box.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "kvr/core/base64.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/platform/user_dirs.hpp"

namespace kvr_auth {

namespace {

constexpr std::string_view kPrefix = "kvr-secretbox:1:";

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

kvr_core::AppError key_error(std::string message) {
  return kvr_core::app_error_with_hint(kvr_core::app_error_with_code(kvr_core::ErrorCode::Io, "无法保护账号凭据", std::move(message)),
                                       "检查配置目录中的 KVR/accounts.key 是否可以读写");
}

}  // namespace

SecretBox::SecretBox(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

SecretBox::~SecretBox() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

bool SecretBox::is_sealed(std::string_view stored) noexcept { return stored.starts_with(kPrefix); }

// The caller must hold mutex_; this does not lock, which also lets it call itself below.
kvr_core::Result<std::string> SecretBox::load_key(bool create) {
  if (key_) return *key_;
  auto bytes = kvr_core::platform::read_file(key_file_);
  if (bytes) {
    // A key of the wrong length is an error and is not replaced, since a new key could not open
    // what the old one sealed.
    if (bytes->size() != crypto_secretbox_KEYBYTES)
      return std::unexpected(key_error(key_file_.string() + " 不是有效的密钥文件"));
    key_ = std::move(*bytes);
    return *key_;
  }
  // Only a file that does not exist leads to a new key. Any other read failure, such as denied
  // permission, is reported, because the key may still be there.
  if (bytes.error().effective_kind() != kvr_core::IoErrorKind::NotFound || !create)
    return std::unexpected(key_error(key_file_.string() + "：" + bytes.error().text));

  std::string fresh(crypto_secretbox_KEYBYTES, '\0');
  crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
  if (key_file_.has_parent_path()) {
    if (auto ec = kvr_core::create_private_dirs(key_file_.parent_path()))
      return std::unexpected(key_error(key_file_.parent_path().string() + "：" + ec.message()));
  }
  auto temp = kvr_core::platform::AtomicFile::create(key_file_, 0600);
  if (!temp) return std::unexpected(key_error(temp.error().text));
  if (auto w = temp->write(fresh); !w) return std::unexpected(key_error(w.error().text));
  // The key is complete in the temporary file before link() gives it its final name, so another
  // process does not read half a key.
  if (auto f = temp->flush(); !f) return std::unexpected(key_error(f.error().text));
  // link() never replaces: when another process made a key first, that key is the one to use.
  if (::link(temp->temp_path().c_str(), key_file_.c_str()) != 0) {
    // Saved at once, because later calls may change errno.
    const int err = errno;
    if (err != EEXIST) return std::unexpected(key_error(key_file_.string() + "：" + std::strerror(err)));
    sodium_memzero(fresh.data(), fresh.size());
    // Passing false means the other process's key is read or an error returned; no second round of
    // creation can start.
    return load_key(false);
  }
  (void)kvr_core::platform::sync_folder(key_file_.parent_path().empty() ? "." : key_file_.parent_path());
  key_ = std::move(fresh);
  return *key_;
}

// The output buffer holds a 24-byte nonce, a 16-byte tag and the ciphertext, which is as long as
// the plain text: 5 bytes in give 45 bytes, or 60 Base64 characters after the prefix.
kvr_core::Result<std::string> SecretBox::seal(std::string_view plain) {
  ensure_sodium();
  std::lock_guard lock(mutex_);
  auto key = load_key(true);
  if (!key) return std::unexpected(std::move(key.error()));
  std::vector<std::uint8_t> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  // A fresh nonce per call is required by the cipher under one key; it also makes equal texts seal
  // to different values.
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out.data(), reinterpret_cast<const unsigned char*>(key->data()));
  return std::string(kPrefix) + kvr_core::encode_base64(out);
}

std::optional<std::string> SecretBox::open(std::string_view sealed) {
  if (!is_sealed(sealed)) return std::nullopt;
  ensure_sodium();
  auto bytes = kvr_core::decode_base64(sealed.substr(kPrefix.size()));
  // Anything shorter than nonce plus tag is refused here; otherwise the size subtraction below
  // would wrap round. Exactly 40 bytes is valid and opens to an empty text.
  if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto key = load_key(false);
  if (!key) return std::nullopt;
  std::string plain(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // Non-zero means the tag did not match: another key, or altered bytes. No partial text is
  // returned.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes->data() + crypto_secretbox_NONCEBYTES,
                                 bytes->size() - crypto_secretbox_NONCEBYTES, bytes->data(),
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return std::nullopt;
  return plain;
}

// Tries the user's configuration folder, then a private temporary folder, and last a path relative
// to the working directory.
std::filesystem::path default_secret_key_file() {
  const auto env = kvr_core::platform::UserEnvironment::from_process();
  if (auto config = kvr_core::platform::config_home(env)) return *config / "KVR" / "accounts.key";
  if (auto temp = kvr_core::platform::private_temp_dir(env)) return *temp / "config" / "accounts.key";
  return std::filesystem::path("KVR") / "accounts.key";
}

}  // namespace kvr_auth
