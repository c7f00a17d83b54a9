#pragma once
// Every accounts test runs under one log capture: whatever the test did, no secret it handed
// to the store may appear in any log line.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kvr/auth/secret_box.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/service/accounts.hpp"
#include "kvr/testing/log_capture.hpp"
#include "version_test_support.hpp"

namespace kvr_test {

class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("kvr-accounts-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    dirs_ = kvr_core::DataDirs{root_ / "data", root_ / "cache"};
    secrets_ = std::make_shared<kvr_auth::SecretBox>(key_file());
  }
  ~AccountsTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void SetUp() override { log_ = std::make_unique<kvr_testing::LogCapture>(); }
  void TearDown() override {
    const std::string log = earlier_log_ + log_->take();
    log_.reset();
    for (const auto& s : secrets_used_) EXPECT_EQ(log.find(s), std::string::npos) << "a secret reached the log";
    // The capture also swallowed the test's own failure lines: show them.
    if (HasFailure()) std::fputs(log.c_str(), stderr);
  }

  // The lines logged since the last call; the capture goes on (and TearDown still sees them).
  std::string take_log() {
    std::string part = log_->take();
    log_.reset();
    log_ = std::make_unique<kvr_testing::LogCapture>();
    earlier_log_ += part;
    return part;
  }

  // A secret value the test hands to the store: it must never be logged.
  std::string secret(const std::string& text) {
    secrets_used_.insert(text);
    return text;
  }
  [[nodiscard]] std::filesystem::path key_file() const { return root_ / "config" / "KVR" / "accounts.key"; }
  [[nodiscard]] std::filesystem::path accounts_path() const { return kvr_core::accounts_file_path(dirs_); }

  std::unique_ptr<kvr_service::accounts::AccountStore> open_store() {
    return kvr_service::accounts::AccountStore::open(dirs_, secrets_);
  }

  kvr_auth::Account authlib_account(const std::string& id, const std::string& name) {
    kvr_auth::Account a;
    a.id = id;
    a.kind = kvr_auth::AccountKind::Authlib;
    a.username = name;
    a.uuid = "0123456789abcdef0123456789abcdef";
    a.created_at_ms = 1'700'000'000'000;
    a.server_url = "https://auth.example/api/yggdrasil";
    a.email = name + "@example.org";
    a.password = secret("pw-" + name + "-Xq7");
    a.access_token = secret("at-" + name + "-9f2e");
    a.client_token = secret("ct-" + name + "-44aa");
    return a;
  }

  std::filesystem::path root_;
  kvr_core::DataDirs dirs_;
  std::shared_ptr<kvr_auth::SecretBox> secrets_;

 private:
  std::unique_ptr<kvr_testing::LogCapture> log_;
  std::set<std::string> secrets_used_;
  std::string earlier_log_;
};

}  // namespace kvr_test
