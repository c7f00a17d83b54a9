/*
 * Makes random account ids and edits an accounts file held in memory; writing it out is left to
 * the caller. Lookups are linear scans by id, and setting the active account, upserting and
 * reading the active account all go through them. The active account is remembered by its id, not
 * by position, so sorting keeps the choice while removal may have to move it.
 */
#include "kvr/auth/account.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace kvr_auth {

std::string new_account_id() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // These two masks mark a random (version 4) UUID: 0xFF in byte 6 becomes 0x4F, and 0xFF in byte
  // 8 becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(out, 36);
}

// The pointer aims into the vector, so adding, removing or sorting accounts can invalidate it.
Account* find_account(AccountsFile& file, std::string_view id) {
  for (auto& a : file.accounts)
    if (a.id == id) return &a;
  return nullptr;
}

const Account* find_account(const AccountsFile& file, std::string_view id) {
  for (const auto& a : file.accounts)
    if (a.id == id) return &a;
  return nullptr;
}

const Account* find_active_account(const AccountsFile& file) {
  if (!file.active_id) return nullptr;
  return find_account(file, *file.active_id);
}

bool set_active_id(AccountsFile& file, std::string_view id) {
  if (!find_account(file, id)) return false;
  file.active_id = std::string(id);
  return true;
}

void upsert_account(AccountsFile& file, Account account) {
  if (auto* existing = find_account(file, account.id)) {
    *existing = std::move(account);
    return;
  }
  file.accounts.push_back(std::move(account));
}

bool remove_account(AccountsFile& file, std::string_view id) {
  const auto removed = std::erase_if(file.accounts, [&](const Account& a) { return a.id == id; });
  if (removed == 0) return false;
  // Only removing the active account moves the choice, to the first one left or to none.
  if (file.active_id && *file.active_id == id) {
    if (file.accounts.empty())
      file.active_id.reset();
    else
      file.active_id = file.accounts.front().id;
  }
  return true;
}

void sort_accounts_by_creation(std::vector<Account>& accounts) {
  // Accounts with equal creation times keep their order in the list.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const Account& a, const Account& b) { return a.created_at_ms < b.created_at_ms; });
}

void sort_accounts_by_creation(AccountsFile& file) { sort_accounts_by_creation(file.accounts); }

}  // namespace kvr_auth
