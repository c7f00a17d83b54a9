// The accounts file and the account commands on a real data root.
#include <sys/stat.h>

#include <thread>

#include "accounts_test_support.hpp"
#include "kvr/auth/accounts_file.hpp"
#include "kvr/auth/offline_uuid.hpp"
#include "kvr/auth/skin_model.hpp"

namespace kvr_test {
namespace {

using namespace kvr_service::accounts;
using kvr_auth::AccountKind;
using kvr_auth::SkinModel;

// Permission bits only. A failed stat gives 0, which cannot be mistaken for the 0600 the test
// expects.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777U) : 0U;
}

// Names in listing order, so a comparison checks both the content and the order.
std::vector<std::string> listed_names(const AccountStore& store) {
  std::vector<std::string> out;
  for (const auto& v : list_account_views(store)) out.push_back(v.username);
  return out;
}

class AccountsFileTest : public AccountsTest {};

// Writes one offline and one authlib account, then looks at the result from three sides: the raw
// file text, a second store opened on the same root, and the JSON views.
TEST_F(AccountsFileTest, RoundTripKeepsOrderSealsSecretsAndIsPrivate) {
  auto store = open_store();
  EXPECT_TRUE(list_account_views(*store).empty());
  EXPECT_FALSE(std::filesystem::exists(accounts_path()));  // nothing is written before the first change

  auto offline = add_offline_account(*store, "Steve");
  ASSERT_TRUE(offline);
  // The model is set so that the offline table has a skin_model line for the key search below to
  // find.
  ASSERT_TRUE(set_account_skin_model(*store, offline->id, SkinModel::Slim));
  const auto authlib = authlib_account("5b0c0d35-7b4a-4d0e-9b87-2c1f4f3e1a00", "Alex");
  auto stored = store_account_and_activate(*store, authlib);
  ASSERT_TRUE(stored);

  const std::string text = read_text(accounts_path());
  EXPECT_EQ(mode_of(accounts_path()), 0600U);
  // active_id first, then one table per account with its keys in record order.
  EXPECT_EQ(text.rfind("active_id = \"5b0c0d35-7b4a-4d0e-9b87-2c1f4f3e1a00\"\n", 0), 0U) << text;
  // Each search starts where the previous match ended, so the keys must appear in exactly this
  // sequence. That is also how the second "[[accounts]]" and "id = " are matched in the second
  // table and not in the first.
  std::size_t at = 0;
  for (std::string_view key : {"[[accounts]]", "id = ", "kind = \"offline\"", "username = \"Steve\"", "uuid = ",
                               "created_at_ms = ", "skin_model = \"slim\"", "[[accounts]]", "id = ",
                               "kind = \"authlib\"", "username = \"Alex\"", "uuid = ", "created_at_ms = ",
                               "server_url = ", "email = ", "password = ", "access_token = ", "client_token = "}) {
    const auto next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " after " << at << " in\n" << text;
    at = next + key.size();
  }
  for (const auto& s : {*authlib.password, *authlib.access_token, *authlib.client_token})
    EXPECT_EQ(text.find(s), std::string::npos) << "secret in clear";
  // Saving goes through a temporary file; after a successful save it must be gone.
  EXPECT_EQ(kvr_test::tree_snapshot(dirs_.root).count("accounts.toml.tmp"), 0U);

  // What was written reads back as what is held, secrets in plain text again.
  auto reopened = open_store();
  auto held = store->snapshot();
  // The store holds accounts in the order they were added, Steve before Alex, but the authlib
  // account carries a fixed earlier creation time and comes first after loading. Without the sort
  // the comparison would fail on order alone.
  kvr_auth::sort_accounts_by_creation(held);  // loading orders by creation time
  EXPECT_EQ(reopened->snapshot(), held);
  EXPECT_EQ(kvr_auth::find_account(reopened->snapshot(), authlib.id)->access_token, authlib.access_token);

  // No view carries a secret.
  const std::string views = account_views_json_text(list_account_views(*reopened));
  for (const auto& s : {*authlib.password, *authlib.access_token, *authlib.client_token})
    EXPECT_EQ(views.find(s), std::string::npos);
  // rfind with position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(account_view_json_text(*stored).rfind(
                "{\"id\":\"5b0c0d35-7b4a-4d0e-9b87-2c1f4f3e1a00\",\"kind\":\"authlib\",\"username\":\"Alex\",\"uuid\":", 0),
            0U);
  // The tail of the object up to its closing brace: a hasPassword flag stands in for the password,
  // and an unset model is written as null instead of being left out.
  EXPECT_NE(account_view_json_text(*stored).find(
                "\"serverUrl\":\"https://auth.example/api/yggdrasil\",\"email\":\"Alex@example.org\",\"hasPassword\":true,"
                "\"active\":true,\"createdAtMs\":1700000000000,\"skinModel\":null}"),
            std::string::npos);
}

// The file is written by hand with secrets in clear text, as no store call would produce it.
// Loading must accept them, and the next change must replace them with sealed values.
TEST_F(AccountsFileTest, PlainSecretsOfAnOlderFileAreSealedAtTheNextSave) {
  const std::string pw = secret("plain-pass-81"), at = secret("plain-at-82");
  write_text(accounts_path(), "active_id = \"a\"\n\n[[accounts]]\nid = \"a\"\nkind = \"authlib\"\nusername = \"Alex\"\n"
                              "uuid = \"u1\"\nserver_url = \"https://s\"\npassword = \"" + pw +
                                  "\"\naccess_token = \"" + at + "\"\n");
  auto store = open_store();
  const auto held = store->snapshot();
  const auto* a = kvr_auth::find_account(held, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->password, pw);
  EXPECT_EQ(a->access_token, at);
  // A key that is absent from the file reads as no value, not as an empty string.
  EXPECT_FALSE(a->client_token);

  // The account is already active, so nothing changes in content; the call serves to trigger a
  // save.
  ASSERT_TRUE(set_active_account(*store, "a"));
  const std::string text = read_text(accounts_path());
  EXPECT_EQ(text.find(pw), std::string::npos);
  EXPECT_EQ(text.find(at), std::string::npos);
  // This prefix marks a sealed value in the file, which is how its presence can be checked without
  // knowing the sealed bytes.
  EXPECT_NE(text.find("password = \"kvr-secretbox:1:"), std::string::npos);
  // The sealed file still opens to the same plain values that the running store holds.
  EXPECT_EQ(open_store()->snapshot(), store->snapshot());
}

// Loads a file with a key other than the one it was sealed with. The load must succeed, losing the
// three sealed fields and keeping the rest.
TEST_F(AccountsFileTest, ASecretThatCannotBeOpenedCostsOnlyItself) {
  auto store = open_store();
  ASSERT_TRUE(store_account_and_activate(*store, authlib_account("a", "Alex")));
  // Another user's key: the sealed values cannot be opened here.
  auto foreign = std::make_shared<kvr_auth::SecretBox>(root_ / "other.key");
  auto loaded = kvr_auth::load_accounts_file(dirs_, *foreign);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->accounts.size(), 1U);
  const auto& a = loaded->accounts.front();
  EXPECT_EQ(a.username, "Alex");
  EXPECT_EQ(a.email, "Alex@example.org");
  // All three secrets must come back unset; passing on the sealed text as if it were the password
  // or token would be a failure too.
  EXPECT_FALSE(a.password || a.access_token || a.client_token);
  EXPECT_EQ(loaded->active_id, "a");
}

// First a table of file texts with whether each may load, then one larger file for order, active
// id and what a save drops.
TEST_F(AccountsFileTest, ReadingRules) {
  // The smallest account that loads: id, kind, username and uuid. A line appended to it lands in
  // the same table, so each such case tests one rule by itself.
  const std::string head = "[[accounts]]\nid = \"a\"\nkind = \"offline\"\nusername = \"Steve\"\nuuid = \"u\"\n";
  struct Case {
    std::string text;
    bool loads;
  };
  // Unknown keys and odd but well-typed values load. A missing required key, a wrong type, an
  // unknown kind or model and a repeated key refuse the whole file. Kind values and key names are
  // both case-sensitive, so "Offline" fails as a value while "Username" is just an unknown key.
  const Case cases[] = {
      {"", true},
      {"accounts = []\n", true},
      {"active_id = \"x\"\n", true},
      {head + "note = \"kept until the next save\"\n", true},
      {head + "created_at_ms = -5\n", true},
      {"[[accounts]]\nid = \"a\"\nkind = \"offline\"\nusername = \"Steve\"\n", false},  // no uuid
      {"[[accounts]]\nkind = \"offline\"\nusername = \"Steve\"\nuuid = \"u\"\n", false},  // no id
      {"[[accounts]]\nid = \"a\"\nkind = \"Offline\"\nusername = \"Steve\"\nuuid = \"u\"\n", false},
      {head + "skin_model = \"wide\"\n", false},
      {head + "created_at_ms = \"5\"\n", false},
      {head + "username = \"again\"\n", false},
      {head + "Username = \"case differs: unknown key\"\n", true},
      {"active_id = 5\n", false},
      {"accounts = \"none\"\n", false},
      {"this is not toml", false},
  };
  for (const auto& c : cases) {
    write_text(accounts_path(), c.text);
    auto r = kvr_auth::load_accounts_file(dirs_, *secrets_);
    EXPECT_EQ(r.has_value(), c.loads) << c.text << (r ? "" : "\n" + r.error().message);
    // Whatever the reason, the refusal has one code, title and hint, and its message begins with
    // the path of the file so the user can find it.
    if (!r) {
      EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Parse);
      EXPECT_EQ(r.error().title, "账号文件格式错误");
      EXPECT_EQ(r.error().hint, "可以删除该文件，所有账号需要重新添加");
      EXPECT_EQ(r.error().message.rfind(accounts_path().string() + "：", 0), 0U);
    }
  }

  // Creation order after loading; a missing time is 0; equal times keep the file's order.
  write_text(accounts_path(), "active_id = \"ghost\"\n" + head + "created_at_ms = 300\n" +
                                  "[[accounts]]\nid = \"b\"\nkind = \"offline\"\nusername = \"B\"\nuuid = \"v\"\ncreated_at_ms = 100\n"
                                  "[[accounts]]\nid = \"c\"\nkind = \"offline\"\nusername = \"C\"\nuuid = \"w\"\ncreated_at_ms = 100\n"
                                  "[[accounts]]\nid = \"d\"\nkind = \"offline\"\nusername = \"D\"\nuuid = \"x\"\nnote = 1\n");
  auto store = open_store();
  // The times are Steve 300, B 100, C 100 and D none. D counts as 0 and leads, B stays ahead of C
  // as in the file, and Steve is last.
  EXPECT_EQ(listed_names(*store), (std::vector<std::string>{"D", "B", "C", "Steve"}));
  // The active id "ghost" belongs to no account. The file still loads, but no account is shown as
  // active.
  for (const auto& v : list_account_views(*store)) EXPECT_FALSE(v.active);
  // Any change writes the file anew from what is held in memory, which is what the checks on
  // dropped and unset keys below look at.
  ASSERT_TRUE(set_active_account(*store, "a"));
  const std::string saved = read_text(accounts_path());
  EXPECT_EQ(saved.find("note"), std::string::npos);  // unknown keys do not survive a save
  // Optional fields without a value are left out of the file, not written as empty strings.
  EXPECT_EQ(saved.find("skin_model"), std::string::npos);
  EXPECT_EQ(saved.find("password"), std::string::npos);
}

// The store opens empty on a file it cannot read, so the first save would replace the user's
// accounts with almost nothing. The old text must be kept under another name before that happens.
TEST_F(AccountsFileTest, AnUnreadableFileSurvivesTheFirstSave) {
  const std::string broken = "[[accounts]]\nid = \"a\"\nkind = \"Offline\"\n";
  write_text(accounts_path(), broken);
  auto store = open_store();
  EXPECT_TRUE(list_account_views(*store).empty());
  ASSERT_TRUE(add_offline_account(*store, "Steve"));
  // The name after "broken-" is not fixed, so files are found by prefix and compared by content.
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dirs_.root))
    if (e.path().filename().string().starts_with("accounts.toml.broken-")) aside.push_back(read_text(e.path()));
  EXPECT_EQ(aside, std::vector<std::string>{broken});
  // The new file holds just the added account; nothing from the broken one is carried over.
  EXPECT_EQ(listed_names(*open_store()), std::vector<std::string>{"Steve"});
  // Only the first save moves a file aside.
  ASSERT_TRUE(add_offline_account(*store, "Alex"));
  std::size_t broken_files = 0;
  // The bool adds 0 or 1, so the sum is the number of files moved aside.
  for (const auto& e : std::filesystem::directory_iterator(dirs_.root))
    broken_files += e.path().filename().string().starts_with("accounts.toml.broken-");
  EXPECT_EQ(broken_files, 1U);
}

// Makes each save fail and checks that commands report the error and leave the held accounts
// unchanged, then repairs the path and checks that saving works again.
TEST_F(AccountsFileTest, AFailedSaveLeavesMemoryAsItWas) {
  auto store = open_store();
  auto steve = add_offline_account(*store, "Steve");
  ASSERT_TRUE(steve);
  ASSERT_TRUE(store_account_and_activate(*store, authlib_account("a", "Alex")));
  const auto before = store->snapshot();
  const std::string file_before = read_text(accounts_path());

  // The file's own name taken by a folder that is not empty: every save fails at the rename.
  const auto kept = dirs_.root / "accounts.kept";
  // The good file is moved and not deleted, since the last part of the test puts it back.
  std::filesystem::rename(accounts_path(), kept);
  std::filesystem::create_directories(accounts_path() / "x");
  auto added = add_offline_account(*store, "Notch");
  ASSERT_FALSE(added);
  // The text names the replace step, which shows that the save got as far as the rename and did
  // not fail earlier for another reason.
  EXPECT_EQ(added.error().message.rfind("替换账号文件：", 0), 0U) << added.error().message;
  EXPECT_FALSE(set_active_account(*store, steve->id));
  EXPECT_FALSE(set_account_skin_model(*store, steve->id, SkinModel::Slim));
  EXPECT_FALSE(remove_stored_account(*store, steve->id));
  // One comparison covers all four refused changes: no added account, no new active id, no model
  // and no removal.
  EXPECT_EQ(store->snapshot(), before);

  // A token refresh is the exception: the launch that asked for it uses the new tokens.
  kvr_auth::AuthlibSession session;
  session.access_token = secret("at-new-77");
  session.client_token = secret("ct-new-78");
  // The call still reports the failed save; what differs from the commands above is that the new
  // tokens stay in memory.
  EXPECT_FALSE(store_refreshed_tokens(*store, "a", session));
  const auto held = store->snapshot();
  const auto* a = kvr_auth::find_account(held, "a");
  EXPECT_EQ(a->access_token, session.access_token);
  EXPECT_EQ(a->client_token, session.client_token);
  // Index 1 is the authlib account, added second. A refresh brings tokens only, so the password
  // must be untouched.
  EXPECT_EQ(a->password, before.accounts[1].password);

  std::filesystem::remove_all(accounts_path());
  std::filesystem::rename(kept, accounts_path());
  // The failed saves never reached the moved file, so it is the same text as before.
  EXPECT_EQ(read_text(accounts_path()), file_before);
  // The next successful save writes everything held in memory, so the tokens that could not be
  // saved earlier reach the file now.
  ASSERT_TRUE(set_active_account(*store, "a"));
  EXPECT_EQ(kvr_auth::find_account(open_store()->snapshot(), "a")->access_token, session.access_token);
}

// Sixteen threads change one store at once. The final count shows that no add was lost or doubled,
// and the file must match memory at the end.
TEST_F(AccountsFileTest, ConcurrentAddsAndActivationsEndInOneConsistentFile) {
  auto store = open_store();
  constexpr int kThreads = 16;
  {
    // The inner scope matters: jthread joins in its destructor, so all threads have finished when
    // the checks below it run.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value, because the loop changes it while the threads are already running.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 6; ++i) {
          // i % 3 runs 0, 1, 2, 0, 1, 2, so each thread uses three names twice. The second add
          // must find the existing account, leaving 16 * 3 = 48 accounts and not 96.
          auto v = add_offline_account(*store, "P" + std::to_string(t) + "_" + std::to_string(i % 3));
          ASSERT_TRUE(v);
          ASSERT_TRUE(set_active_account(*store, v->id));
          // Odd rounds set a model on names 1, 0 and 2 in turn. Round 4 adds name 1 again and
          // clears its model, so set and cleared models both occur in the final file.
          if (i % 2) {
            ASSERT_TRUE(set_account_skin_model(*store, v->id, SkinModel::Default));
          }
          (void)list_account_views(*store);
        }
      });
    }
  }
  const auto held = store->snapshot();
  EXPECT_EQ(held.accounts.size(), static_cast<std::size_t>(kThreads * 3));
  auto loaded = kvr_auth::load_accounts_file(dirs_, *secrets_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  auto sorted = held;
  // Loading sorts by creation time while the store keeps the order of adding, so a copy is sorted
  // before the two are compared.
  kvr_auth::sort_accounts_by_creation(sorted);
  EXPECT_EQ(*loaded, sorted);
}

class AccountCommandsTest : public AccountsTest {};

// Follows one name through adding, adding again and near misses. The trimmed name is the key for
// an offline account, and case counts.
TEST_F(AccountCommandsTest, OfflineNames) {
  auto store = open_store();
  auto first = add_offline_account(*store, "Steve");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->active);
  EXPECT_EQ(first->kind, AccountKind::Offline);
  // The uuid comes from the name alone, so the same name gives the same player on another
  // installation.
  EXPECT_EQ(first->uuid, kvr_auth::offline_player_uuid("Steve"));
  // Gives the account a model, so that the second add has something to clear.
  ASSERT_TRUE(set_account_skin_model(*store, first->id, SkinModel::Slim));
  auto other = add_offline_account(*store, "steve");  // another name: another account
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, first->id);

  // Adding the name again keeps id and creation time, clears the model and activates it.
  auto again = add_offline_account(*store, " Steve ");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->created_at_ms, first->created_at_ms);
  // The name was passed with a space on either side and is stored without them; that is why it
  // matched the first account.
  EXPECT_EQ(again->username, "Steve");
  EXPECT_FALSE(again->skin_model);
  EXPECT_TRUE(again->active);
  const auto views = list_account_views(*store);
  ASSERT_EQ(views.size(), 2U);
  EXPECT_EQ(views[0].id, first->id);  // kept its place
  EXPECT_TRUE(views[0].active);
  EXPECT_FALSE(views[1].active);

  // Refused names store nothing.
  for (std::string_view bad : {"ab", "a-b_c", "玩家名", "   ", "Abcdefghijklmnopq"}) {
    // The names are two letters, one with a hyphen, one in Chinese characters, one of spaces alone
    // and one of 17 letters. Each must be refused as a validation error before the store is
    // touched.
    auto r = add_offline_account(*store, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation);
  }
  EXPECT_EQ(list_account_views(*store).size(), 2U);
}

// Covers choosing the active account and the skin model, including unknown ids and an account kind
// that may not have a model.
TEST_F(AccountCommandsTest, ActivateModelAndListing) {
  auto store = open_store();
  auto a = add_offline_account(*store, "Alpha");
  auto b = add_offline_account(*store, "Bravo");
  ASSERT_TRUE(a && b);

  auto missing = set_active_account(*store, "no-such-id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kvr_core::ErrorCode::NotFound);
  EXPECT_EQ(missing.error().title, "账号不存在");
  EXPECT_EQ(missing.error().message, "它可能已经被删掉了");
  // Bravo was added last and is therefore active. A failed activation must not clear or move that.
  EXPECT_EQ(store->snapshot().active_id, b->id);

  auto active = set_active_account(*store, a->id);
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->active);
  auto model = set_account_skin_model(*store, b->id, SkinModel::Default);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->skin_model, SkinModel::Default);
  // Setting a model on an account that is not active must not activate it.
  EXPECT_FALSE(model->active);
  EXPECT_EQ(set_account_skin_model(*store, "nope", SkinModel::Slim).error().code, kvr_core::ErrorCode::NotFound);

  auto authlib = authlib_account("z", "Zed");
  authlib.password = "";
  ASSERT_TRUE(store_account_and_activate(*store, authlib));
  // The account exists, so the refusal is about its kind: the code is Unsupported, not NotFound as
  // for an unknown id.
  auto refused = set_account_skin_model(*store, "z", SkinModel::Slim);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Unsupported);
  EXPECT_EQ(refused.error().title, "第三方账号不能选默认皮肤");
  EXPECT_EQ(refused.error().message, "皮肤和模型由认证服务器决定");

  // Zed was stored last but is listed first, so the listing follows creation time and not the
  // order of adding.
  const auto views = list_account_views(*store);
  ASSERT_EQ(views.size(), 3U);
  EXPECT_EQ(views[0].username, "Zed");  // created earliest
  EXPECT_FALSE(views[0].has_password);  // an empty password counts as none
  int active_count = 0;
  // Adds the flags as 0 or 1. After several activations just one account may be active.
  for (const auto& v : views) active_count += v.active;
  EXPECT_EQ(active_count, 1);
}

TEST_F(AccountCommandsTest, StoreOperationsOfTheServerCommands) {
  auto store = open_store();
  ASSERT_TRUE(store_account_and_activate(*store, authlib_account("a", "Alex")));
  ASSERT_TRUE(add_offline_account(*store, "Steve"));
  ASSERT_TRUE(store_account_and_activate(*store, authlib_account("b", "Bea")));

  // A refresh for an account removed meanwhile: nothing changes and nothing is written.
  const auto written = std::filesystem::last_write_time(accounts_path());
  // Both text and write time are compared: a rewrite with the same content would leave the text
  // equal and show only in the time.
  const std::string before = read_text(accounts_path());
  kvr_auth::AuthlibSession session;
  session.access_token = secret("at-late-1");
  session.client_token = secret("ct-late-2");
  // An account that has gone is not an error here, since the refresh has nothing left to update.
  EXPECT_TRUE(store_refreshed_tokens(*store, "gone", session));
  EXPECT_EQ(read_text(accounts_path()), before);
  EXPECT_EQ(std::filesystem::last_write_time(accounts_path()), written);

  // Bea is the active account at this point, so the refresh must find its account by id and not by
  // being active.
  ASSERT_TRUE(store_refreshed_tokens(*store, "a", session));
  const auto reread = open_store()->snapshot();
  const auto* a = kvr_auth::find_account(reread, "a");
  EXPECT_EQ(a->access_token, session.access_token);
  EXPECT_EQ(a->username, "Alex");
  EXPECT_TRUE(a->password);

  // Removing the active account hands "active" to the first remaining one.
  EXPECT_EQ(remove_stored_account(*store, "b"), true);
  // Alex, Steve and Bea were added in that order, so with Bea gone Alex is the first one left.
  EXPECT_EQ(store->snapshot().active_id, "a");
  // Removing an id that is no longer there succeeds with the value false, which sets it apart from
  // a failed save.
  EXPECT_EQ(remove_stored_account(*store, "b"), false);
  EXPECT_EQ(open_store()->snapshot().active_id, "a");
}

// Checks what a launch receives for each state of the active account: none, offline, offline with
// a model, authlib with a token and authlib without one.
TEST_F(AccountCommandsTest, LaunchCredentials) {
  auto store = open_store();
  auto none = launch_credentials_for_active_account(*store, "1.20.1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().title, "还没有添加任何账号");
  EXPECT_EQ(none.error().code, kvr_core::ErrorCode::Validation);

  auto steve = add_offline_account(*store, "Steve");
  auto creds = launch_credentials_for_active_account(*store, "1.20.1");
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->player_name, "Steve");
  EXPECT_EQ(creds->player_uuid, steve->uuid);
  // An offline account has no token, so a launch gets the fixed text "0" and the user type
  // "legacy".
  EXPECT_EQ(creds->access_token, "0");
  EXPECT_EQ(creds->user_type, "legacy");

  ASSERT_TRUE(set_account_skin_model(*store, steve->id, SkinModel::Slim));
  // The game version is an input to the changed uuid, so two versions are tried against the
  // function that computes it.
  for (std::string_view version : {"1.20.1", "1.8.9"}) {
    auto slim = launch_credentials_for_active_account(*store, version);
    ASSERT_TRUE(slim);
    EXPECT_EQ(slim->player_uuid, kvr_auth::offline_uuid_for_skin_model(steve->uuid, SkinModel::Slim, version));
    // A uuid text has 36 characters and the last group starts after 24, so 27 reaches three digits
    // into that group. Only the final 9 digits may differ for the model.
    EXPECT_EQ(slim->player_uuid.substr(0, 27), steve->uuid.substr(0, 27));
  }
  EXPECT_EQ(kvr_auth::find_account(store->snapshot(), steve->id)->uuid, steve->uuid);  // stored uuid unchanged

  auto alex = authlib_account("a", "Alex");
  // Not in uuid form on purpose: what the server assigned must reach the game unchanged, with no
  // parsing or reformatting.
  alex.uuid = "Some-Server-Id";
  ASSERT_TRUE(store_account_and_activate(*store, alex));
  creds = launch_credentials_for_active_account(*store, "1.20.1");
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->player_uuid, "Some-Server-Id");
  EXPECT_EQ(creds->access_token, *alex.access_token);
  EXPECT_EQ(creds->user_type, "mojang");

  alex.access_token.reset();
  // Storing the same id again replaces the account, now without a token. The launch must then fail
  // with a message that names the player.
  ASSERT_TRUE(store_account_and_activate(*store, alex));
  auto stale = launch_credentials_for_active_account(*store, "1.20.1");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().title, "这个账号还没有登录凭据");
  EXPECT_EQ(stale.error().message, "Alex 的登录状态已失效");

  write_text(accounts_path(), "active_id = \"ghost\"\n[[accounts]]\nid = \"a\"\nkind = \"offline\"\nusername = \"S\"\nuuid = \"u\"\n");
  // One account exists, but the active id points to none, and the launch treats that like having
  // no accounts at all.
  EXPECT_EQ(launch_credentials_for_active_account(*open_store(), "1.20.1").error().title, "还没有添加任何账号");

  EXPECT_FALSE(authlib_injector_jar_ready(dirs_));
  write_text(kvr_core::authlib_injector_jar_path(dirs_), "");
  // An empty file, as a broken download might leave, does not count as ready; two bytes are enough
  // below, so the content is not examined.
  EXPECT_FALSE(authlib_injector_jar_ready(dirs_));
  write_text(kvr_core::authlib_injector_jar_path(dirs_), "PK");
  EXPECT_TRUE(authlib_injector_jar_ready(dirs_));
}

}  // namespace
}  // namespace kvr_test
