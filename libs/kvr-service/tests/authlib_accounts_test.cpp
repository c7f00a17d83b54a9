// Accounts on an authentication server: log-in with the profile choice, refresh, removal and
// the check before a launch, against a scripted Yggdrasil server on 127.0.0.1 and a real
// accounts.toml. Every test runs under the accounts log capture (no secret in any line).
#include <nlohmann/json.hpp>

#include "accounts_test_support.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/service/authlib_accounts.hpp"
#include "kvr/testing/run_sync.hpp"
#include "kvr/testing/yggdrasil_server.hpp"

namespace kvr_test {
namespace {

using namespace kvr_service::accounts;
using kvr_testing::YggReply;

// Runs the account operations against a scripted server and an account store in the base fixture's
// temporary data root. Tests script replies with set or push, start the coroutines through run()
// and then compare the in-memory snapshot, the store reopened from disk and the requests the
// server recorded. The helpers pass their tokens and passwords through secret(), so the base
// TearDown can search the log for them.
class AuthlibAccountsTest : public AccountsTest {
 protected:
  // The base constructor has already filled dirs_ and secrets_, which open_store() needs. The log
  // capture starts later, in SetUp, so what opening the store logs here is outside it.
  AuthlibAccountsTest() : reactor_(kvr_net::start_reactor().value()) { store_ = open_store(); }

  // Hands out a raw pointer, so store_ has to outlive the coroutine that receives it. It does,
  // because the tests wait for the result before the fixture goes away.
  AuthServerAccess access() { return AuthServerAccess{store_.get(), reactor_, {}}; }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the task is done. An awaitable can be moved but not copied,
    // hence the move.
    return kvr_testing::run_sync(runtime_, std::move(task));
  }
  // Joins the reply text without escaping: the tokens must be free of quotes and backslashes,
  // while profiles and selected are raw JSON. session("t", "c", "[]") gives accessToken "t",
  // clientToken "c", an empty profile list and a selectedProfile that is JSON null, not a string.
  std::string session(const std::string& at, const std::string& ct, const std::string& profiles,
                      const std::string& selected = "null") {
    return R"({"accessToken":")" + secret(at) + R"(","clientToken":")" + secret(ct) + R"(","availableProfiles":)" +
           profiles + R"(,"selectedProfile":)" + selected + "}";
  }
  // The blanks and the /authserver/ ending around the address are deliberate: the tests expect the
  // bare server root back as serverUrl. The blank before the e-mail, in contrast, has to survive.
  AuthlibLogin login(std::optional<std::string> profile = std::nullopt, bool remember = false) {
    return AuthlibLogin{"  " + server_.root() + "/authserver/ ", " alex@example.org", secret("pw-Alex-ZZ9"),
                        std::move(profile), remember};
  }
  // An authlib account on the test server, stored and active.
  kvr_auth::Account stored(const std::string& id, const std::string& name, bool with_password = true) {
    // Storing also activates, so the account stored last is the one that
    // refresh_account_for_launch() works on.
    auto a = authlib_account(id, name);
    // authlib_account() fills in a fixed example address, which has to be replaced before a
    // request can reach the test server.
    a.server_url = server_.root();
    if (!with_password) a.password.reset();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this helper
    // returns the account.
    EXPECT_TRUE(store_account_and_activate(*store_, a));
    return a;
  }
  // A missing file reads as empty text, so contents can be compared even before the first write.
  std::string file_text() { return std::filesystem::exists(accounts_path()) ? read_text(accounts_path()) : ""; }

  kvr_core::Runtime runtime_{kvr_core::RuntimeOptions{2, 2}};
  kvr_testing::YggdrasilServer server_;
  std::shared_ptr<kvr_net::Reactor> reactor_;
  // Declared last and therefore destroyed first: the store is gone before the runtime and the
  // reactor, and before the base destructor deletes its directory.
  std::unique_ptr<AccountStore> store_;
};

// Two profiles and, with session()'s default, none selected: a log-in has to ask for a choice, and
// a refresh cannot complete with it.
constexpr const char* kTwo = R"([{"id":"u-1","name":"Alex"},{"id":"u-2","name":"Bea"}])";

TEST_F(AuthlibAccountsTest, TwoProfilesAskForAChoiceThenTheSecondCallLogsInAndActivates) {
  server_.set("authenticate", YggReply{200, session("at-A-1", "ct-A-1", kTwo)});
  auto first = run(add_authlib_account(access(), login()));
  ASSERT_TRUE(first);
  // Compares the whole text, so the order of the keys is checked along with the values.
  EXPECT_EQ(authlib_login_outcome_json_text(*first),
            R"({"outcome":"needProfile","profiles":[{"id":"u-1","name":"Alex"},{"id":"u-2","name":"Bea"}],"serverUrl":")" +
                server_.root() + "\"}");
  // The first reply already carried valid tokens. Neither the file nor the snapshot may keep
  // anything of them while the choice is open.
  EXPECT_FALSE(std::filesystem::exists(accounts_path()));
  EXPECT_TRUE(store_->snapshot().accounts.empty());

  // The second call authenticates from scratch with the same credentials plus the chosen profile
  // id, which is why the server has two requests on record further down.
  auto second = run(add_authlib_account(access(), login("u-2", true)));
  ASSERT_TRUE(second);
  const auto& view = std::get<AccountView>(*second);
  const auto text = authlib_login_outcome_json_text(*second);
  // rfind with position 0 tests for a prefix. The text is checked as a beginning and an end
  // because the creation time between them cannot be predicted.
  EXPECT_EQ(text.rfind(R"({"outcome":"loggedIn","id":")" + view.id + R"(","kind":"authlib","username":"Bea","uuid":"u-2","serverUrl":")" +
                           server_.root() + R"(","email":" alex@example.org","hasPassword":true,"active":true,"createdAtMs":)",
                       0),
            0U)
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"skinModel":null})")) << text;
  // Stored as chosen, and written.
  auto reopened = open_store()->snapshot();
  // Fatal, since accounts[0] is read below. The snapshot comes from a second store, so it shows
  // what reached the disk.
  ASSERT_EQ(reopened.accounts.size(), 1U);
  EXPECT_EQ(reopened.active_id, view.id);
  EXPECT_EQ(reopened.accounts[0].access_token, "at-A-1");
  EXPECT_EQ(reopened.accounts[0].client_token, "ct-A-1");
  // Kept because this log-in passed remember as true. The third one below leaves it false and ends
  // up without a password.
  EXPECT_EQ(reopened.accounts[0].password, "pw-Alex-ZZ9");

  // The e-mail goes as typed; the first call carried no client token.
  auto sent = server_.requests("authenticate");
  ASSERT_EQ(sent.size(), 2U);
  auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["username"], " alex@example.org");
  EXPECT_FALSE(body.contains("clientToken"));

  // A later log-in on the same server reuses the stored client token and keeps it.
  server_.set("authenticate", YggReply{200, session("at-A-2", "ct-other", R"([{"id":"u-1","name":"Alex"}])")});
  // A single profile needs no choice, so this call logs in at once although it names none.
  auto third = run(add_authlib_account(access(), login()));
  ASSERT_TRUE(third);
  EXPECT_EQ(nlohmann::json::parse(server_.requests("authenticate").at(2).body)["clientToken"], "ct-A-1");
  const auto& v3 = std::get<AccountView>(*third);
  EXPECT_EQ(v3.username, "Alex");
  EXPECT_FALSE(v3.has_password);
  // The request carried ct-A-1 and the reply named ct-other. The new account is stored with
  // ct-A-1, the token already in use for this server.
  EXPECT_EQ(kvr_auth::find_account(store_->snapshot(), v3.id)->client_token, "ct-A-1");
  EXPECT_EQ(store_->snapshot().active_id, v3.id);
}

TEST_F(AuthlibAccountsTest, LogInRefusals) {
  server_.set("authenticate", YggReply{200, session("at-R-1", "ct-R-1", kTwo)});
  // sends tells whether the log-in gets as far as the server before it is refused.
  struct Case {
    AuthlibLogin login;
    std::string title;
    bool sends;
  };
  // Blank or malformed input is refused before a request goes out. An unknown profile shows up
  // only in the server's list, so the last two cases do send one. An empty profile id counts as a
  // choice that matches nothing, not as no choice.
  const std::vector<Case> cases{
      {{"   ", "e@x", "pw", {}, false}, "服务器地址不能为空", false},
      {{"skin.example/api", "e@x", "pw", {}, false}, "服务器地址格式不对", false},
      {{"http://skin.example/api", "e@x", "pw", {}, false}, "服务器地址不安全", false},
      {{server_.root(), "  \t ", "pw", {}, false}, "邮箱不能为空", false},
      {{server_.root(), "e@x", "", {}, false}, "密码不能为空", false},
      {{server_.root(), "e@x", "pw", std::string("u-9"), false}, "没有这个角色", true},
      {{server_.root(), "e@x", "pw", std::string(""), false}, "没有这个角色", true},
  };
  // The server's record grows over the whole loop, so the expected count runs along: 0 for the
  // first five cases, then 1 and 2.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto r = run(add_authlib_account(access(), c.login));
    ASSERT_FALSE(r) << c.title;
    EXPECT_EQ(r.error().title, c.title);
    if (c.sends) ++sent;
    EXPECT_EQ(server_.requests("authenticate").size(), sent) << c.title;
  }
  server_.set("authenticate", YggReply{200, session("at-R-2", "ct-R-2", "[]")});
  EXPECT_EQ(run(add_authlib_account(access(), login())).error().title, "这个账号下没有角色");
  // The server's errorMessage becomes the message of the error, while the title is the service's
  // own.
  server_.set("authenticate", YggReply{403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials."})"});
  auto refused = run(add_authlib_account(access(), login()));
  EXPECT_EQ(refused.error().title, "登录被拒绝");
  EXPECT_EQ(refused.error().message, "Invalid credentials.");
  // Covers all refusals above: not one of them may have written an account.
  EXPECT_FALSE(std::filesystem::exists(accounts_path()));
}

// The outcome table of the check before a launch.
TEST_F(AuthlibAccountsTest, BeforeALaunch) {
  // The three lists are the replies queued for each endpoint. tokens_change false means the
  // accounts file must stay the same byte for byte, and warns asks for exactly one warning line.
  struct Case {
    const char* what;
    std::vector<YggReply> validate, refresh, authenticate;
    bool remembered;
    std::optional<std::string> error;  // title
    bool tokens_change;
    std::size_t requests;  // in all
    bool warns = false;
  };
  // Of the validate replies in the table, this 403 is the one that leads on to a refresh.
  const YggReply forbidden{403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid token."})"};
  // 204 accepts the stored tokens; 500, 404 and 200 settle nothing, so the launch goes ahead with
  // them and a warning. After a 403 comes a refresh, then a log-in if a password is remembered:
  // 403, 403, 200 makes three requests and new tokens. That log-in succeeds with two profiles or
  // an empty list, because the stored profile stays in force.
  const std::vector<Case> cases{
      {"valid", {{204, "", ""}}, {}, {}, true, std::nullopt, false, 1},
      {"validate 500", {{500, "oops", "text/plain"}}, {}, {}, true, std::nullopt, false, 1, true},
      {"validate 404", {{404, ""}}, {}, {}, true, std::nullopt, false, 1, true},
      {"validate 200", {{200, "", ""}}, {}, {}, true, std::nullopt, false, 1, true},
      {"refreshed", {forbidden}, {{200, session("at-new-1", "ct-new-1", "[]", R"({"id":"x","name":"Other"})")}}, {},
       false, std::nullopt, true, 2},
      {"refresh refused, password remembered",
       {forbidden}, {forbidden}, {{200, session("at-new-2", "ct-new-2", kTwo)}}, true, std::nullopt, true, 3},
      {"refresh asks for a profile, password remembered",
       {forbidden}, {{200, session("at-no-3", "ct-no-3", kTwo)}}, {{200, session("at-new-3", "ct-new-3", "[]")}}, true,
       std::nullopt, true, 3},
      {"refresh refused, nothing remembered", {forbidden}, {forbidden}, {}, false, "登录状态已过期", false, 2},
      {"authenticate refused", {forbidden}, {forbidden}, {forbidden}, true, "登录状态已过期", false, 3},
  };
  int n = 0;
  // The cases share one store and one server. Each adds its own account and makes it active. The
  // replies pushed match the requests expected, so nothing is left queued for the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& r : c.validate) server_.push("validate", r);
    for (const auto& r : c.refresh) server_.push("refresh", r);
    for (const auto& r : c.authenticate) server_.push("authenticate", r);
    // Requests of earlier cases stay on record, so the difference is what counts.
    const auto before_count = server_.all_requests().size();
    const auto account = stored("acc-" + std::to_string(n++), "Alex", c.remembered);
    // Read after stored() has written the account, so a later difference can come only from the
    // launch check.
    const std::string before = file_text();
    (void)take_log();
    auto r = run(refresh_account_for_launch(access()));
    const std::string log = take_log();
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().title, *c.error);
      EXPECT_EQ(r.error().message, "Alex 的登录凭据已经失效了");
    } else {
      EXPECT_TRUE(r);
    }
    EXPECT_EQ(server_.all_requests().size() - before_count, c.requests);
    // The log was emptied just before the call, so one line here means one warning from this
    // launch check.
    EXPECT_EQ(kvr_testing::count_of(log, "校验登录状态失败，先带旧凭据启动"), c.warns ? 1U : 0U) << log;
    const auto reread = open_store()->snapshot();
    // The pointer refers into reread, which therefore has to be a named local that lives to the
    // end of the round.
    const auto* now = kvr_auth::find_account(reread, account.id);
    ASSERT_NE(now, nullptr);
    if (c.tokens_change) {
      EXPECT_NE(file_text(), before);
      EXPECT_NE(now->access_token, account.access_token);
      // The refresh reply of one case names the player Other. The stored name, uuid and password
      // must not follow it.
      EXPECT_EQ(now->username, "Alex");
      EXPECT_EQ(now->uuid, account.uuid);
      EXPECT_EQ(now->password, account.password);
    } else {
      EXPECT_EQ(file_text(), before);
    }
    if (c.requests >= 3) {
      // The log-in again carries the stored client token and the remembered e-mail.
      auto body = nlohmann::json::parse(server_.requests("authenticate").back().body);
      // In the case where the refresh answers with two profiles, it also brings ct-no-3. That
      // token must be dropped: the log-in sends the one stored before.
      EXPECT_EQ(body["clientToken"], *account.client_token);
      EXPECT_EQ(body["username"], *account.email);
    }
    if (c.requests >= 2) {
      // The refresh names the stored profile by uuid and name. The body is compared as text, so
      // key order matters.
      EXPECT_EQ(server_.requests("refresh").back().body,
                R"({"accessToken":")" + *account.access_token + R"(","clientToken":")" + *account.client_token +
                    R"(","requestUser":true,"selectedProfile":{"id":")" + account.uuid + R"(","name":"Alex"}})");
    }
  }
}

TEST_F(AuthlibAccountsTest, BeforeALaunchNothingIsAskedWithoutAServerAccount) {
  EXPECT_TRUE(run(refresh_account_for_launch(access())));  // no account at all
  ASSERT_TRUE(add_offline_account(*store_, "Steve"));
  const std::string before = file_text();
  EXPECT_TRUE(run(refresh_account_for_launch(access())));
  auto no_token = stored("nt", "Alex");
  // back() is the account stored just before. Without a client token the launch check passes and
  // asks the server nothing.
  ASSERT_TRUE(store_->lock_for_write().change_in_place([](AccountsFile& f) { f.accounts.back().client_token.reset(); }));
  EXPECT_TRUE(run(refresh_account_for_launch(access())));
  EXPECT_TRUE(server_.all_requests().empty());
  (void)before;
  // Unreachable server: the stored tokens are used.
  auto gone = authlib_account("gone", "Gone");
  // Nothing listens on the closed port, so the connection fails. That must not stop the launch or
  // touch the file.
  gone.server_url = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/api";
  ASSERT_TRUE(store_account_and_activate(*store_, gone));
  const std::string kept = file_text();
  EXPECT_TRUE(run(refresh_account_for_launch(access())));
  EXPECT_EQ(file_text(), kept);
}

TEST_F(AuthlibAccountsTest, Refresh) {
  const auto alex = stored("a", "Alex");
  const auto offline = add_offline_account(*store_, "Steve").value();
  EXPECT_EQ(run(refresh_account(access(), "nope")).error().title, "账号不存在");
  EXPECT_EQ(run(refresh_account(access(), offline.id)).error().title, "离线账号不需要刷新");
  // Both refusals are decided from the store alone.
  EXPECT_TRUE(server_.all_requests().empty());

  // A new player name from the server changes nothing but the tokens.
  server_.push("refresh", YggReply{200, session("at-F-1", "ct-F-1", "[]", R"({"id":"x","name":"Renamed"})")});
  auto view = run(refresh_account(access(), "a"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->username, "Alex");
  EXPECT_FALSE(view->active);  // the offline account was added after it
  // Dereferencing copies the account within the statement, before the temporary store and its
  // snapshot are destroyed.
  auto held = *kvr_auth::find_account(open_store()->snapshot(), "a");
  EXPECT_EQ(held.access_token, "at-F-1");
  EXPECT_EQ(held.client_token, "ct-F-1");
  EXPECT_EQ(held.uuid, alex.uuid);
  EXPECT_EQ(held.password, alex.password);

  // Refused: the mapped error, tokens as they were, and no new log-in although a password is stored.
  server_.push("refresh", YggReply{403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid token."})"});
  auto refused = run(refresh_account(access(), "a"));
  EXPECT_EQ(refused.error().title, "登录被拒绝");
  EXPECT_EQ(kvr_auth::find_account(store_->snapshot(), "a")->access_token, "at-F-1");
  server_.push("refresh", YggReply{200, session("at-F-2", "ct-F-2", kTwo)});
  // A 200 is not enough: two profiles with none selected make the refresh fail, and at-F-2 is not
  // stored.
  EXPECT_EQ(run(refresh_account(access(), "a")).error().title, "token 已失效");
  EXPECT_TRUE(server_.requests("authenticate").empty());
  EXPECT_EQ(kvr_auth::find_account(store_->snapshot(), "a")->access_token, "at-F-1");

  ASSERT_TRUE(store_->lock_for_write().change_in_place([](AccountsFile& f) { kvr_auth::find_account(f, "a")->client_token.reset(); }));
  EXPECT_EQ(run(refresh_account(access(), "a")).error().title, "这个账号没有登录凭据");
}

TEST_F(AuthlibAccountsTest, AnAccountRemovedDuringItsRefreshStaysGone) {
  (void)stored("a", "Alex");
  // The last argument holds the reply back until release(), which leaves time to remove the
  // account while its refresh is under way.
  server_.push("refresh", YggReply{200, session("at-G-1", "ct-G-1", "[]"), "application/json", true});
  // Started without waiting. run() would block here, and release() below would not be reached.
  auto done = boost::asio::co_spawn(runtime_.make_task_executor(), refresh_account(access(), "a"), boost::asio::use_future);
  // Makes sure the refresh has read the account and sent its request before the removal. Otherwise
  // it could fail simply because the account was already gone.
  server_.wait_for_requests(1);
  ASSERT_TRUE(remove_stored_account(*store_, "a").value());
  server_.release();
  auto r = done.get();
  ASSERT_FALSE(r);
  // The late reply must not write the account back; the refresh reports it as missing.
  EXPECT_EQ(r.error().title, "账号不存在");
  EXPECT_TRUE(open_store()->snapshot().accounts.empty());
}

TEST_F(AuthlibAccountsTest, Remove) {
  const auto first = stored("a1", "Alex");
  (void)stored("a2", "Bea");
  const auto third = stored("a3", "Cid");  // active
  ASSERT_TRUE(run(remove_account(access(), "a3")));
  auto inv = server_.requests("invalidate");
  ASSERT_EQ(inv.size(), 1U);
  EXPECT_EQ(inv[0].body, R"({"accessToken":")" + *third.access_token + R"(","clientToken":")" + *third.client_token + "\"}");
  auto left = open_store()->snapshot();
  EXPECT_EQ(left.accounts.size(), 2U);
  // With the active account gone, the mark passes to the first one left.
  EXPECT_EQ(left.active_id, "a1");

  // Not active: the mark stays; a refusing server does not keep the account.
  server_.push("invalidate", YggReply{403, R"({"error":"ForbiddenOperationException"})"});
  ASSERT_TRUE(run(remove_account(access(), "a2")));
  EXPECT_EQ(open_store()->snapshot().active_id, "a1");

  // Unreachable server: removed all the same; the last one leaves no active id.
  ASSERT_TRUE(store_->lock_for_write().change_in_place([](AccountsFile& f) {
    // Points the stored account at a closed port, so the invalidate request cannot reach a server.
    kvr_auth::find_account(f, "a1")->server_url = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port());
  }));
  ASSERT_TRUE(run(remove_account(access(), "a1")));
  auto empty = open_store()->snapshot();
  EXPECT_TRUE(empty.accounts.empty());
  EXPECT_FALSE(empty.active_id);

  // Counted after the earlier removals: neither an offline account nor an unknown id may add a
  // request.
  const auto requests = server_.all_requests().size();
  const auto offline = add_offline_account(*store_, "Steve").value();
  ASSERT_TRUE(run(remove_account(access(), offline.id)));
  EXPECT_EQ(run(remove_account(access(), "nope")).error().title, "账号不存在");
  EXPECT_EQ(server_.all_requests().size(), requests);
  (void)first;
}

}  // namespace
}  // namespace kvr_test
