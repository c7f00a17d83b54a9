/*
 * Loads and saves the accounts file, keeping credentials sealed on disk and plain in memory.
 * Loading reads the text, parses it, opens the sealed fields and sorts by creation time. Saving
 * works on a sealed copy, turns it into TOML and replaces the file through a temporary one, so the
 * accounts the caller holds are not changed by a save. Both directions walk the same table of
 * secret fields, so a new secret has to be added there to be sealed at all.
 */
#include "kvr/auth/accounts_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "kvr/core/config_file.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/atomic_file.hpp"

namespace kvr_auth {

namespace {

constexpr std::string_view kTarget = "kvr_auth::accounts";

struct SecretField {
  std::string_view key;
  // A pointer to member lets one loop treat the fields alike.
  std::optional<std::string> Account::*member;
};
constexpr SecretField kSecrets[] = {
    {"password", &Account::password},
    {"access_token", &Account::access_token},
    {"client_token", &Account::client_token},
};

// A value without the seal prefix is kept as read, so plain text in the file still loads and
// becomes sealed at the next save. One that cannot be opened is dropped alone; the rest of the
// account stays.
void open_secrets(AccountsFile& file, SecretBox& secrets) {
  for (auto& account : file.accounts) {
    for (const auto& s : kSecrets) {
      auto& value = account.*(s.member);
      if (!value || !SecretBox::is_sealed(*value)) continue;
      if (auto plain = secrets.open(*value)) {
        value = std::move(*plain);
      } else {
        KVR_WARN(kTarget, "账号凭据无法解开，已丢弃这一项").with("account", account.id).with("key", s.key);
        value.reset();
      }
    }
  }
}

// The first value that fails to seal abandons the whole copy, so a secret is not written in the
// clear as a fallback.
kvr_core::Result<AccountsFile> sealed_copy(const AccountsFile& file, SecretBox& secrets) {
  AccountsFile out = file;
  for (auto& account : out.accounts) {
    for (const auto& s : kSecrets) {
      auto& value = account.*(s.member);
      if (!value) continue;
      auto sealed = secrets.seal(*value);
      if (!sealed) return std::unexpected(std::move(sealed.error()));
      value = std::move(*sealed);
    }
  }
  return out;
}

}  // namespace

kvr_core::Result<AccountsFile> load_accounts_file(const kvr_core::DataDirs& dirs, SecretBox& secrets) {
  const auto path = kvr_core::accounts_file_path(dirs);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there means "no accounts yet": any other failure must not let a
    // later save replace the user's accounts.
    if (errno == ENOENT) return AccountsFile{};
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "读取账号文件"));
  }
  auto text = kvr_core::read_utf8_file(path, "读取账号文件");
  if (!text) return std::unexpected(std::move(text.error()));
  auto file = accounts_from_toml(*text);
  if (!file)
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::parse_error("账号文件格式错误", path.string() + "：" + file.error()), "可以删除该文件，所有账号需要重新添加"));
  // Runs after parsing because the seal covers single values, not the whole file.
  open_secrets(*file, secrets);
  sort_accounts_by_creation(*file);
  return std::move(*file);
}

kvr_core::VoidResult save_accounts_file(const kvr_core::DataDirs& dirs, const AccountsFile& file, SecretBox& secrets) {
  const auto path = kvr_core::accounts_file_path(dirs);
  if (path.has_parent_path()) {
    if (auto ec = kvr_core::create_private_dirs(path.parent_path()))
      return std::unexpected(kvr_core::file_operation_error(ec, "创建账号目录"));
  }
  // Sealing and serialising come before the temporary file is made, so a failure in either leaves
  // the existing file untouched.
  auto sealed = sealed_copy(file, secrets);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto text = accounts_to_toml(*sealed);
  if (!text) return std::unexpected(kvr_core::parse_error("账号序列化失败", std::move(text.error())));

  std::filesystem::path temp = path;
  // Replaces only the last extension: accounts.toml gives accounts.toml.tmp in the same folder,
  // where a rename can replace the target.
  temp.replace_extension("toml.tmp");
  auto out = kvr_core::platform::AtomicFile::create_named(path, temp, 0600);
  if (!out) return std::unexpected(kvr_core::file_operation_error(out.error(), "写入账号文件"));
  // A leftover temporary file from an older run keeps its mode: narrow it before writing.
  if (::fchmod(out->fd(), 0600) != 0)
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), "写入账号文件"));
  if (auto w = out->write(*text); !w) return std::unexpected(kvr_core::file_operation_error(w.error(), "写入账号文件"));
  // Flushed before the commit, so the new name does not appear ahead of its contents.
  if (auto f = out->flush(); !f) return std::unexpected(kvr_core::file_operation_error(f.error(), "写入账号文件"));
  if (auto c = out->commit(); !c) {
    if (!out->renamed()) return std::unexpected(kvr_core::file_operation_error(c.error(), "替换账号文件"));
    // The new file is in place; only flushing the folder failed. Reporting a failure now would
    // leave the held accounts behind what the file says.
    KVR_WARN(kTarget, "账号文件已替换，但无法刷新目录").with("path", path).with("err", c.error().text);
  }
  return {};
}

// False as well when stat fails, for instance on a missing file; a folder does not count.
bool file_exists_nonempty(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace kvr_auth
