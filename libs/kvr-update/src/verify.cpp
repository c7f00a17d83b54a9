/*
 * Checks a manifest's Ed25519 signature and a downloaded file's size and SHA-256. The two checks
 * are independent: verify_manifest_signature works on text in memory, verify_update_file on a
 * path, and neither calls the other. Both return an empty success or an error with text for the
 * user. The one piece of shared state is libsodium's initialization, done on first use.
 */
#include "kvr/update/verify.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "kvr/core/base64.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/core/text.hpp"

#ifndef KVR_UPDATE_PUBLIC_KEY
#error "KVR_UPDATE_PUBLIC_KEY must name the manifest signing key"
#endif

namespace kvr_update {
namespace {

using kvr_core::AppError;
using kvr_core::ErrorCode;

// sodium_init gives 0 on the first success, 1 when the library was already set up and -1 on
// failure, hence >= 0. The static runs it once even when several threads arrive together.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Keeps a key problem apart from a bad signature: Unsupported says the check could not be made,
// Validation that it was made and failed.
AppError unusable_key(std::string message) {
  return AppError{ErrorCode::Unsupported, "无法校验更新清单", std::move(message), std::nullopt, false};
}

AppError with_hint(AppError e, std::string_view hint) {
  e.hint = std::string(hint);
  return e;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view built_in_update_public_key() noexcept { return KVR_UPDATE_PUBLIC_KEY; }

// The signature covers the manifest's exact bytes, so pass the text as received: trimming it or
// writing the JSON out again, even with one newline changed, makes the check fail. White space
// around the signature and key texts is harmless.
kvr_core::VoidResult verify_manifest_signature(std::string_view manifest_text, std::string_view signature_text,
                                               std::string_view public_key_text) {
  const auto signature = kvr_core::decode_base64(kvr_core::trim_white_space(signature_text));
  // The length must be settled here, because libsodium takes a bare pointer and reads 64 bytes
  // from it. The key's length test below serves the same purpose for 32 bytes.
  if (!signature || signature->size() != crypto_sign_BYTES) {
    return std::unexpected(AppError{ErrorCode::Parse, "更新清单签名无效", "签名格式不是 base64 的 64 字节",
                                    "清单文件可能被改动，请稍后重试", false});
  }
  const auto key = kvr_core::decode_base64(kvr_core::trim_white_space(public_key_text));
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES)
    return std::unexpected(unusable_key("内置公钥格式不正确（应为 base64 的 32 字节）"));
  // The order matters: the library is initialized before its first use, and the point test reads a
  // key already known to have the right length.
  if (!sodium_ready() || crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return std::unexpected(unusable_key("内置公钥不是合法的 Ed25519 公钥"));
  // libsodium's verification is the strict one: S below the group order, R and the key not of
  // small order, R compared byte for byte.
  const auto* message = reinterpret_cast<const unsigned char*>(manifest_text.data());
  if (crypto_sign_verify_detached(signature->data(), message, manifest_text.size(), key->data()) != 0) {
    return std::unexpected(AppError{ErrorCode::Validation, "更新清单签名不匹配", "签名与清单内容不一致",
                                    "清单可能已被篡改，本次更新已中止", false});
  }
  return {};
}

// An expected_size of 0 means the size is unknown and skips that comparison; the hash is compared
// regardless.
kvr_core::VoidResult verify_update_file(const std::filesystem::path& path, std::uint64_t expected_size,
                                        std::string_view expected_sha256) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(with_hint(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "检查更新文件"),
                                     "文件可能已被安全软件隔离，请重新下载"));
  }
  // A link is refused rather than followed: the file checked must be the file used.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(AppError{ErrorCode::Validation, "更新文件无效", "下载到的不是一个文件", std::nullopt, false});
  const auto actual_size = static_cast<std::uint64_t>(st.st_size);
  // Compared before hashing, so a download that was cut short is reported by its byte counts
  // without reading the whole file.
  if (expected_size != 0 && expected_size != actual_size) {
    return std::unexpected(AppError{ErrorCode::Validation, "更新文件校验失败",
                                    "大小不符：应为 " + std::to_string(expected_size) + " 字节，实际 " +
                                        std::to_string(actual_size) + " 字节",
                                    "下载可能被中断，请重新下载", true});
  }
  // The one file digest, never through a link: a link put in the file's place after the check
  // above is refused rather than read.
  auto digest = kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha256, path, kvr_core::FileLinks::Refuse);
  if (!digest) {
    return std::unexpected(with_hint(kvr_core::file_operation_error(digest.error(), "读取更新文件"),
                                     "文件可能已被移动或删除，请重新下载"));
  }
  // Trimmed and compared without regard to case, matching what is_sha256_hex accepts: a manifest
  // may carry an uppercase hash or one with a trailing newline.
  if (!ascii_equal_ignoring_case(kvr_core::trim_white_space(expected_sha256), *digest)) {
    return std::unexpected(AppError{ErrorCode::Validation, "更新文件校验失败",
                                    "哈希不符：应为 " + std::string(expected_sha256) + "，实际 " + *digest,
                                    "文件可能被篡改或损坏，请重新下载", true});
  }
  return {};
}

}  // namespace kvr_update
