/*
 * Runs two URL rules over one table: which addresses count as web URLs, and which may serve as
 * authentication server, where plain http is accepted for this machine alone.
 */
#include <gtest/gtest.h>

#include "kvr/auth/url_rules.hpp"

namespace kvr_auth {
namespace {

TEST(UrlRules, TexturesAndServers) {
  struct Case {
    std::string_view url;
    bool web;
    bool server;
  };
  // 127.example.com only looks like a loopback address: it is a host name, so plain http to it is
  // refused.
  const Case cases[] = {
      {"https://skin.example/a.png", true, true},
      {"http://skin.example/a.png", true, false},
      {"HTTP://127.0.0.1:8080/api", true, true},
      {"http://localhost/api", true, true},
      {"http://[::1]:9/api", true, true},
      {"http://127.example.com/api", true, false},
      {"file:///etc/passwd", false, false},
      {"ftp://x/a.png", false, false},
      {"gopher://x/", false, false},
      {"//x/a.png", false, false},
      {"a.png", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_web_url(c.url), c.web) << c.url;
    EXPECT_EQ(auth_server_url_allowed(c.url), c.server) << c.url;
  }
}

}  // namespace
}  // namespace kvr_auth
