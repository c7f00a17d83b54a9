#pragma once
// The player-name rule and the making of a new offline account.

#include <string_view>

#include "kvr/auth/account.hpp"
#include "kvr/core/app_error.hpp"

namespace kvr_auth {

// The name with white space removed at both ends must be 3-16 characters of A-Z, a-z, 0-9
// and "_"; the first test that fails gives its validation error.
[[nodiscard]] kvr_core::VoidResult validate_offline_player_name(std::string_view name);

// A fresh id, the trimmed name, its offline uuid and the current time; no other field.
[[nodiscard]] kvr_core::Result<Account> new_offline_account(std::string_view name);

}  // namespace kvr_auth
