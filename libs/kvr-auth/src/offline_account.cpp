/*
 * Checks a player name and builds an offline account from it. Both entry points trim the raw text
 * first, so surrounding white space neither counts towards the length nor reaches the stored name.
 * The account gets a fresh random id, while its uuid follows from the name alone: adding one name
 * twice gives two ids with the same uuid.
 */
#include "kvr/auth/offline_account.hpp"

#include <fmt/core.h>

#include "kvr/auth/offline_uuid.hpp"
#include "kvr/core/clock.hpp"
#include "kvr/core/text.hpp"

namespace kvr_auth {

namespace {

// Characters as the user counts them: code points (a stray byte counts as one).
std::size_t character_count(std::string_view text) {
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so 玩家 is six bytes but counts as 2.
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Plain ASCII ranges, independent of the locale; every byte of a multi-byte character fails.
bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

kvr_core::AppError name_error(std::string_view title, std::string message, std::string_view hint) {
  return kvr_core::app_error_with_hint(kvr_core::validation_error(title, std::move(message)), hint);
}

}  // namespace

kvr_core::VoidResult validate_offline_player_name(std::string_view raw) {
  const std::string_view name = kvr_core::trim_white_space(raw);
  if (name.empty()) return std::unexpected(name_error("玩家名不能为空", "输入一个名字再登录", "离线登录只需要一个名字，不用密码"));
  const std::size_t count = character_count(name);
  // Length is tested before the characters, so 玩家 is reported as too short rather than as invalid.
  if (count < 3 || count > 16)
    return std::unexpected(name_error("玩家名长度不对", fmt::format("「{}」是 {} 个字符，需要 3–16 个", name, count),
                                      "正版账号名的经典规则就是 3–16 个字符"));
  for (char c : name)
    if (!allowed(c))
      return std::unexpected(name_error("玩家名含有无效字符", fmt::format("「{}」只能包含字母、数字和下划线", name),
                                        "含空格、中文或特殊字符的名字会让游戏和服务器出问题"));
  return {};
}

kvr_core::Result<Account> new_offline_account(std::string_view raw) {
  const std::string_view name = kvr_core::trim_white_space(raw);
  if (auto ok = validate_offline_player_name(name); !ok) return std::unexpected(std::move(ok.error()));
  Account a;
  a.id = new_account_id();
  a.kind = AccountKind::Offline;
  a.username = std::string(name);
  a.uuid = offline_player_uuid(name);
  a.created_at_ms = kvr_core::now_unix_ms();
  return a;
}

}  // namespace kvr_auth
