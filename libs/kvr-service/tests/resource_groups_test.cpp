// File groups and version lines: the orders, the line of a game version, and the CurseForge
// pages read four at a time from a 127.0.0.1 mirror.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/service/resources.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/platform_bodies.hpp"
#include "kvr/testing/run_sync.hpp"
#include "resource_service_kit.hpp"

namespace {

namespace rs = kvr_service::resources;
using kvr_resource::ResourceFile;
using Texts = std::vector<std::string>;

// Keeps the order of the groups, so one comparison checks both which labels exist and how they are
// sorted.
Texts group_labels(const std::vector<rs::VersionLineGroup>& groups) {
  Texts out;
  for (const auto& g : groups) out.push_back(g.label);
  return out;
}

// A key is compared by class first, then by its numbers, then by its text. Class 2 is for labels
// whose dot-separated parts are all 32-bit numbers, and class 1 takes the rest. Numbers are
// compared as numbers, so 1.21 beats 1.8.9 because 21 > 8, although the byte '2' sorts below '8'.
TEST(ResourceGroups, GameVersionKeys) {
  EXPECT_EQ(rs::game_version_sort_key("1.21"), (rs::GameVersionKey{2, {1, 21}, "1.21"}));
  EXPECT_GT(rs::game_version_sort_key("1.21"), rs::game_version_sort_key("1.8.9"));
  EXPECT_GT(rs::game_version_sort_key("1.20"), rs::game_version_sort_key("1.020"));  // equal numbers, bytes decide
  // One past the largest 32-bit value, so the whole label falls to class 1 instead of wrapping to
  // 0. The last check of this test holds the other side of that edge.
  EXPECT_EQ(rs::game_version_sort_key("4294967296").klass, 1);
  EXPECT_EQ(rs::game_version_sort_key("1.-1").klass, 1);
  // An empty part is not a number, whether it sits between two dots or is the whole label.
  EXPECT_EQ(rs::game_version_sort_key("1..2").klass, 1);
  EXPECT_EQ(rs::game_version_sort_key("").klass, 1);
  // A plus sign is accepted where a minus sign is not, and the key's text keeps the sign.
  EXPECT_EQ(rs::game_version_sort_key("+1"), (rs::GameVersionKey{2, {1}, "+1"}));
  EXPECT_EQ(rs::game_version_sort_key("4294967295").numbers, std::vector<std::uint32_t>{4294967295U});
}

TEST(ResourceGroups, OrdersOfGroupsAndLines) {
  std::vector<rs::VersionLineGroup> groups;
  // Newest first: {1,20,4} is above {1,20,1}, and both are above {1,20}, because a list that is a
  // prefix of another counts as smaller.
  for (const char* l : {"1.20", "1.20.4", "1.20.1"}) groups.push_back({l, {}});
  rs::sort_version_groups(groups);
  EXPECT_EQ(group_labels(groups), (Texts{"1.20.4", "1.20.1", "1.20"}));
  groups.clear();
  // None of these labels is purely numeric, so text decides, in falling byte order. That puts
  // 24w14a above 1.21-pre1 because '2' > '1'.
  for (const char* l : {"1.21-pre1", "24w14a", "1.20.5-rc1", "23w51b"}) groups.push_back({l, {}});
  rs::sort_version_groups(groups);
  EXPECT_EQ(group_labels(groups), (Texts{"24w14a", "23w51b", "1.21-pre1", "1.20.5-rc1"}));

  std::vector<rs::VersionLine> lines;
  // Numeric lines come first, then other names, and the preview line is last. Falling byte order
  // alone would put the preview line above b1.7, since its UTF-8 bytes are larger than 'b', so the
  // line order has to treat it apart.
  for (const char* l : {"1.8", "1.20", "预览版", "1.21", "b1.7"}) lines.push_back({l, 0, {}});
  rs::sort_version_lines(lines);
  Texts labels;
  for (const auto& l : lines) labels.push_back(l.label);
  EXPECT_EQ(labels, (Texts{"1.21", "1.20", "1.8", "b1.7", "预览版"}));
}

// A line is the first two dot-separated parts of the version, and a shorter version is its own
// line. Weekly snapshots, pre-releases and release candidates share one preview line in both the
// short and the spelled-out form. 1.20-Snapshot and 2w1 match none of those forms and keep their
// text.
TEST(ResourceGroups, LinesOfGameVersions) {
  const std::pair<const char*, const char*> rows[] = {
      {"1.20.1", "1.20"},   {"1.7.10", "1.7"},      {"b1.7.3", "b1.7"},         {"1.20.1.5", "1.20"},
      {"1.20", "1.20"},     {"1", "1"},             {"", ""},                   {"24w14a", "预览版"},
      {"1.20.5-rc1", "预览版"}, {"1.20.5-pre1", "预览版"}, {"1.14 Pre-Release 1", "预览版"},
      {"1.16 Release Candidate 1", "预览版"}, {"1.20-Snapshot", "1.20-Snapshot"}, {"2w1", "2w1"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(rs::line_label_of(in), out) << in;
  // Five versions fold into two lines, each named once. The input is already newest first, so this
  // does not show whether the function sorts.
  EXPECT_EQ(rs::release_lines({"1.21.4", "1.21.3", "1.21", "1.20.6", "1.20.5"}), (Texts{"1.21", "1.20"}));
}

ResourceFile file(std::string id, Texts versions) {
  ResourceFile f;
  f.file_id = std::move(id);
  f.game_versions = std::move(versions);
  return f;
}

// A file is listed under every distinct game version it names, so one file can appear in several
// lines and more than once within a line. File d lands in three lines.
TEST(ResourceGroups, FilesByLineAndVersion) {
  const auto list = rs::group_files_by_version_line({file("a", {"1.20.1", "1.20.1", "1.20"}), file("b", {"1.20.4"}),
                                                    file("c", {}), file("d", {"1.8.9", "b1.7.3", "24w14a"}),
                                                    file("e", {"1.20.1"})});
  // The total counts input files, not entries. File c names no version and appears in no line but
  // still counts, while the four lines together hold 4 + 1 + 1 + 1 = 7 entries.
  EXPECT_EQ(list.total, 5u);
  ASSERT_EQ(list.lines.size(), 4u);
  EXPECT_EQ(list.lines[0].label, "1.20");
  EXPECT_EQ(list.lines[0].count, 4u);  // a twice (1.20.1 and 1.20), b, e
  EXPECT_EQ(group_labels(list.lines[0].versions), (Texts{"1.20.4", "1.20.1", "1.20"}));
  // Files a and e. File a names 1.20.1 twice but is entered once.
  ASSERT_EQ(list.lines[0].versions[1].items.size(), 2u);
  EXPECT_EQ(list.lines[0].versions[1].items[0].file_id, "a");  // list order kept
  EXPECT_EQ(list.lines[1].label, "1.8");
  EXPECT_EQ(list.lines[2].label, "b1.7");
  EXPECT_EQ(list.lines[3].label, "预览版");
  EXPECT_TRUE(rs::group_files_by_version_line({}).lines.empty());
}

// A CurseForge mirror whose file pages hold until their whole batch has arrived, so that batches
// that run together are seen together; it records the pages it is asked for.
class PagedMirror {
 public:
  // The handler captures this and matches every path, so each request reaches answer(). Without a
  // failing page, every page gets a valid reply.
  PagedMirror(std::uint64_t total, std::optional<std::uint64_t> failing) : total_(total), failing_(failing) {
    server.raw().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }
  kvr_testing::TestServer server;
  // Requests now inside answer(), up to the point where their wait is over. The next field keeps
  // the highest value this one has reached.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  // Guards pages while handlers run on the server's threads, and pairs with the condition
  // variable. The tests read pages without it only after the fetch has returned.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::uint64_t> pages;  // in arrival order

 private:
  // The order matters: count the request, record its page, wait for the batch, count it out, then
  // build the reply.
  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t index = std::stoull(req.get_param_value("index"));
    // Pages hold 50 files, so index 150 is page 3.
    const std::uint64_t page = index / 50;
    const int now = ++in_flight;
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once now
    // is stored or another thread has stored a value at least as high. A plain store could lower
    // it.
    for (int seen = most_in_flight; now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
    }
    {
      std::unique_lock lock(mutex);
      pages.push_back(page);
      arrived.notify_all();
      // Page 0 belongs to no batch and is answered at once. Its unsigned page - 1 below would also
      // wrap.
      if (page > 0) {
        // The batch of this page: (page-1)/4; wait (bounded) for its other pages.
        const std::uint64_t first = (page - 1) / 4 * 4 + 1;
        // The last batch may be short, so its end is cut to the last page there is. With 500 files
        // there are 10 pages: page 9 gives first = 9 and last = min(12, 9) = 9, and waits for
        // nobody else. With 12000 files the 200-page cap makes 199 the last page.
        const std::uint64_t last = std::min<std::uint64_t>(first + 3, (std::min<std::uint64_t>((total_ + 49) / 50, 200)) - 1);
        // Waiting releases the mutex, which lets the other handlers record their pages. The time
        // limit means a client that asks one page at a time still gets its answers and fails on
        // the counts instead of hanging.
        arrived.wait_for(lock, std::chrono::seconds(5), [&] {
          for (std::uint64_t p = first; p <= last; ++p)
            if (std::find(pages.begin(), pages.end(), p) == pages.end()) return false;
          return true;
        });
      }
    }
    // Counted out before the reply leaves. The client can't start the next batch until it has
    // replies, so a finished request can't push the peak above four.
    --in_flight;
    // The failing page has already waited with its batch, so its neighbours are recorded too. The
    // reply is a normal JSON response with null data, which makes the failure one of parsing, not
    // of transport.
    if (failing_ && page == *failing_) {
      res.set_content("{\"data\":null}", "application/json");
      return;
    }
    std::string data = "[";
    // The test against total_ keeps the unsigned subtraction from wrapping when the index is past
    // the end. For 51 files, index 50 gives one file.
    const std::uint64_t count = std::min<std::uint64_t>(50, total_ > index ? total_ - index : 0);
    for (std::uint64_t i = 0; i < count && index + i < 10000; ++i) {
      if (i) data += ",";
      data += kvr_testing::bodies::curseforge_file(1000 + index + i, "f.jar", "null", "null");
    }
    data += "]";
    // Reports the full total even above 10000, so stopping at 200 pages is left to the client.
    res.set_content(kvr_testing::bodies::curseforge_page(data, total_), "application/json");
  }
  std::uint64_t total_;
  std::optional<std::uint64_t> failing_;
};

class FileGroupsTest : public ::testing::Test {
 protected:
  kvr_core::Runtime runtime{{.task_threads = 2}};
  kvr_source::Endpoints endpoints;
  rs::testing::ServiceSetting setting;

  // Sends CurseForge's own API to a port other than the mirror's, so the recorded pages come from
  // requests to the mirror. Call it for each new mirror, since the mirror's host is written into
  // the endpoints here.
  std::unique_ptr<rs::ResourceService> service_for(PagedMirror& mirror) {
    endpoints.curseforge_api = "127.0.0.1:1";
    endpoints.curseforge_api_base = "http://127.0.0.1:1";
    endpoints.mod_mirror_host = mirror.server.host();
    return rs::testing::new_test_service(runtime, endpoints, setting);
  }
};

TEST_F(FileGroupsTest, CurseForgePagesComeInBatchesOfFour) {
  // 0 files still cost one request, 50 fill exactly one page, and 51 need a second. 500 make ten
  // pages, read as 0, 1-4, 5-8 and 9. 12000 would be 240 pages and are cut to 200, which gives
  // 10000 files.
  for (const std::uint64_t total : {0ULL, 50ULL, 51ULL, 500ULL, 12000ULL}) {
    PagedMirror mirror(total, std::nullopt);
    auto service = service_for(mirror);
    const auto files = kvr_testing::run_sync(runtime, service->fetch_all_curseforge_files("238222"));
    ASSERT_TRUE(files.has_value()) << total << ": " << files.error().message;
    const std::uint64_t pages = std::min<std::uint64_t>((total + 49) / 50, 200);
    EXPECT_EQ(files->size(), std::min<std::uint64_t>(total, 10000)) << total;
    EXPECT_EQ(mirror.pages.size(), std::max<std::uint64_t>(pages, 1)) << total;
    EXPECT_LE(mirror.most_in_flight.load(), 4) << total;
    // With 51 files the only batch holds a single page, so a peak of four can be demanded only
    // from the larger totals.
    if (total >= 500) {
      EXPECT_EQ(mirror.most_in_flight.load(), 4) << total;
    }
    // No page of a batch is asked before every page of the batch before it.
    for (std::size_t i = 1; i < mirror.pages.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        // Page 0 is outside the batches, and subtracting one from it would wrap.
        if (mirror.pages[j] > 0 && mirror.pages[i] > 0) {
          // Order inside a batch is free: arrivals 3, 1, 4, 2, 5 give batches 0, 0, 0, 0, 1 and
          // pass. Page 5 before page 4 would compare 1 with 0 and fail.
          EXPECT_LE((mirror.pages[j] - 1) / 4, (mirror.pages[i] - 1) / 4);
        }
      }
    }
  }
}

// Page 6 is in the second batch, pages 5 to 8. Its neighbours are already under way when it fails,
// so they are asked too, but the third batch, page 9 alone, is not.
TEST_F(FileGroupsTest, AFailingPageEndsTheReadAndLaterBatchesAreNotAsked) {
  PagedMirror mirror(500, 6);
  auto service = service_for(mirror);
  const auto files = kvr_testing::run_sync(runtime, service->fetch_all_curseforge_files("238222"));
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().title, "CurseForge 版本列表解析失败");
  std::vector<std::uint64_t> asked = mirror.pages;
  // Pages of one batch arrive in no fixed order, so only the set of pages is compared.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));  // page 9 never
}

}  // namespace
