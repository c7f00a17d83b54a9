// The account list operations and the sealing of secrets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "kvr/auth/account.hpp"
#include "kvr/auth/secret_box.hpp"
#include "support.hpp"

namespace kvr_auth {
namespace {

// Derives the name and uuid from the id, so "a" gives "Pa" and "ua". The creation time is the part
// that matters for sorting.
Account acc(std::string id, std::int64_t created = 0) {
  Account a;
  a.id = std::move(id);
  a.username = "P" + a.id;
  a.uuid = "u" + a.id;
  a.created_at_ms = created;
  return a;
}

// Keeps list order, so one comparison checks both which accounts are present and where they stand.
std::vector<std::string> ids(const AccountsFile& f) {
  std::vector<std::string> out;
  for (const auto& a : f.accounts) out.push_back(a.id);
  return out;
}

TEST(AccountsFileOps, FindActivateUpsertRemoveSort) {
  AccountsFile f;
  EXPECT_EQ(find_active_account(f), nullptr);
  f.active_id = "ghost";
  EXPECT_EQ(find_active_account(f), nullptr);  // an id naming no account: none active

  upsert_account(f, acc("a", 300));
  upsert_account(f, acc("b", 100));
  upsert_account(f, acc("c", 200));
  // A refused id leaves active_id as it was, even though "ghost" names no account either.
  EXPECT_FALSE(set_active_id(f, "x"));
  EXPECT_EQ(f.active_id, "ghost");
  EXPECT_TRUE(set_active_id(f, "b"));
  EXPECT_EQ(find_active_account(f)->id, "b");

  // Replacing keeps the place in the list.
  Account b2 = acc("b", 100);
  b2.username = "renamed";
  // The match is by id: the name differs, yet no second entry appears.
  upsert_account(f, b2);
  EXPECT_EQ(ids(f), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(find_account(f, "b")->username, "renamed");

  // The times 300, 100 and 200 of a, b and c give the order b, c, a.
  sort_accounts_by_creation(f);
  EXPECT_EQ(ids(f), (std::vector<std::string>{"b", "c", "a"}));
  upsert_account(f, acc("d", 100));
  upsert_account(f, acc("e", 0));
  sort_accounts_by_creation(f);
  EXPECT_EQ(ids(f), (std::vector<std::string>{"e", "b", "d", "c", "a"}));  // equal times keep their order

  // Removing the active account moves "active" to the first remaining one.
  EXPECT_TRUE(remove_account(f, "b"));
  // The list was e, b, d, c, a. The first account of the list takes over, not d, which followed
  // the removed one.
  EXPECT_EQ(f.active_id, "e");
  EXPECT_FALSE(remove_account(f, "b"));
  // Removing an account that is not active leaves active_id alone.
  EXPECT_TRUE(remove_account(f, "c"));
  EXPECT_EQ(f.active_id, "e");
  // The active account e goes last, so nobody is left to take over and active_id ends up without a
  // value.
  for (auto id : {"a", "d", "e"}) EXPECT_TRUE(remove_account(f, id));
  EXPECT_FALSE(f.active_id);
  EXPECT_TRUE(f.accounts.empty());
}

TEST(SecretBoxes, SealOpenAndKeyFile) {
  testing::TempDir dir;
  // Neither parent folder exists yet; the first seal has to create them along with the key.
  const auto key = dir.path() / "cfg" / "KVR" / "accounts.key";
  SecretBox box(key);
  // Nothing to open yet and no key is made for it.
  EXPECT_FALSE(box.open("kvr-secretbox:1:AAAA"));
  EXPECT_FALSE(std::filesystem::exists(key));

  auto sealed = box.seal("tok-123");
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_TRUE(SecretBox::is_sealed(*sealed));
  EXPECT_EQ(sealed->find("tok-123"), std::string::npos);
  EXPECT_NE(*box.seal("tok-123"), *sealed);  // a fresh nonce every time
  EXPECT_EQ(box.open(*sealed), "tok-123");
  // An empty secret opens to an empty text, which differs from a failed open, where there is no
  // value at all.
  EXPECT_EQ(*box.open(*box.seal("")), "");

  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // Another box on the same file reads the same key; a box with another key cannot open.
  SecretBox again(key);
  EXPECT_EQ(again.open(*sealed), "tok-123");
  SecretBox other(dir.path() / "other.key");
  // Sealing first creates other.key, so the failed open below comes from a different key and not
  // from a missing one.
  ASSERT_TRUE(other.seal("x"));
  EXPECT_FALSE(other.open(*sealed));
  // Damaged texts open to nothing.
  for (std::string bad : {sealed->substr(0, sealed->size() - 4), sealed->substr(0, 20), std::string("tok-123"),
                          std::string("kvr-secretbox:1:!!!!")})
    EXPECT_FALSE(box.open(bad)) << bad;
  // Swaps one character and keeps the length, so the text still has its usual shape. An 'A'
  // becomes 'B' because writing 'A' over it would change nothing.
  std::string flipped = *sealed;
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(box.open(flipped));
}

TEST(SecretBoxes, ConcurrentFirstSealsAgreeOnOneKey) {
  testing::TempDir dir;
  const auto key = dir.path() / "accounts.key";
  std::vector<std::unique_ptr<SecretBox>> boxes;
  for (int i = 0; i < 8; ++i) boxes.push_back(std::make_unique<SecretBox>(key));
  // Sized before the threads start: each one writes its own element, so no lock is needed and
  // nothing is reallocated under them.
  std::vector<std::string> sealed(boxes.size());
  {
    // The jthreads join at the end of this block, so every element is written before the reader
    // below uses it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      threads.emplace_back([&, i] { sealed[i] = boxes[i]->seal("s" + std::to_string(i)).value(); });
  }
  // A new box takes the key from the file. It can open all eight texts only if each was sealed
  // with the key that ended up there.
  SecretBox reader(key);
  for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(reader.open(sealed[i]), "s" + std::to_string(i));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1U);  // no temporary file left
}

TEST(SecretBoxes, UnusableKeyFileRefusesToSeal) {
  testing::TempDir dir;
  const auto key = dir.path() / "accounts.key";
  { std::ofstream(key) << "short"; }
  // The file holds 5 bytes where a key has 32, so sealing must fail instead of working with a
  // short key.
  SecretBox box(key);
  auto sealed = box.seal("tok");
  ASSERT_FALSE(sealed);
  // The secret must not leak into the error text. The search is for a plain substring, so a
  // message containing the word "token" would fail here too.
  EXPECT_EQ(sealed.error().message.find("tok"), std::string::npos);
  EXPECT_FALSE(box.open("kvr-secretbox:1:AAAA"));
}

}  // namespace
}  // namespace kvr_auth
