// The runtime folder after its files are downloaded: modes, links that stay inside, the mark,
// and sizes that never follow links.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "kvr/launch/runtime_folder.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_launch::RuntimeFinishPlan;
using kvr_launch::RuntimeLink;

// Owns one fresh directory per instance and deletes it with the object. `home` sits two levels
// below `top`, so a test can put files beside the runtime, outside it, and still have them cleaned
// up.
struct Folder {
  Folder() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "kvr-runtime-XXXXXX").native();
    top = ::mkdtemp(tmpl.data());
    home = top / "java" / "java-runtime-gamma";
  }
  ~Folder() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  void write(const fs::path& path, std::string_view text) const {
    // An ofstream does not create missing parent folders.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path top;
  fs::path home;
};

TEST(RuntimeFolder, LinkTargetsMustStayInside) {
  struct Case {
    const char* link;
    const char* target;
    bool inside;
  };
  // Targets resolve from the link's own folder: "lib/a" with "../bin/java" gives "bin/java", while
  // "b/../../../x" goes lib/b, lib, root, then above it. "./b" is refused although it would
  // resolve inside.
  const Case cases[] = {
      {"lib/a", "b", true},           {"lib/a", "../bin/java", true}, {"legal/x/y", "../../lib/z", true},
      {"lib/a", "../../x", false},    {"a", "../a", false},           {"lib/a", "/etc/passwd", false},
      {"lib/a", "b/../../../x", false}, {"lib/a", "./b", false},      {"lib/a", "", false},
      {"lib/a", "..", false},         {"../a", "b", false},           {"lib/a", "b\\c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kvr_launch::runtime_link_target_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

TEST(RuntimeFolder, FinishSetsModesMakesInsideLinksAndMarksLast) {
  Folder f;
  f.write(f.home / "bin/java", "#!/bin/sh\n");
  f.write(f.home / "lib/libjli.so", "so");
  f.write(f.top / "outside/secret", "secret");
  // A link an earlier install did not make, leading out: nothing is made through it.
  fs::create_directories(f.home / "lib");
  fs::create_symlink(f.top / "outside", f.home / "lib/out");
  // The downloaded files alone do not count as an installation.
  ASSERT_FALSE(kvr_launch::runtime_install_complete(f.home));

  kvr_core::TextMap<kvr_core::RuntimeFile> files;
  files["conf"] = {"directory", false, std::nullopt, std::nullopt};
  files["lib/out/made"] = {"directory", false, std::nullopt, std::nullopt};
  files["lib/jli"] = {"link", false, std::nullopt, "libjli.so"};
  // As text this path stays inside, so the plan accepts it; only on disk does "lib/out" lead
  // elsewhere.
  files["lib/out/evil"] = {"link", false, std::nullopt, "secret"};
  files["lib/up"] = {"link", false, std::nullopt, "../../x"};
  files["lib/notarget"] = {"link", false, std::nullopt, std::nullopt};
  const std::vector<kvr_core::RuntimeFileDownload> downloads{{"bin/java", "u", "s", 10, true},
                                                             {"lib/libjli.so", "u", "s", 2, false}};
  const RuntimeFinishPlan plan = kvr_launch::runtime_finish_plan(files, downloads);
  EXPECT_EQ(plan.executables, std::vector<std::string>{"bin/java"});
  // "lib/up" climbs out and "lib/notarget" has no target, so neither reaches the plan.
  EXPECT_EQ(plan.links, (std::vector<RuntimeLink>{{"lib/jli", "libjli.so"}, {"lib/out/evil", "secret"}}));

  // Entries skipped because they lie behind the outward link do not make finishing fail.
  ASSERT_TRUE(kvr_launch::finish_runtime_install(f.home, plan));
  struct stat st{};
  ASSERT_EQ(::stat((f.home / "bin/java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755U);
  EXPECT_TRUE(fs::is_directory(f.home / "conf"));
  EXPECT_EQ(fs::read_symlink(f.home / "lib/jli"), "libjli.so");
  // symlink_status looks at the link itself, so even a dangling one would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.top / "outside/evil")));
  EXPECT_FALSE(fs::exists(f.top / "outside/made"));
  EXPECT_TRUE(kvr_launch::runtime_install_complete(f.home));

  // Sizes: files and links as themselves; the linked outside folder is not counted.
  const std::uint64_t links = fs::read_symlink(f.home / "lib/out").native().size() + std::string("libjli.so").size();
  // The script is 10 bytes and the library 2; a link counts as the length of its target text. The
  // 6 bytes of "secret" stay out.
  EXPECT_EQ(kvr_launch::runtime_dir_size(f.home), 10U + 2U + 3U + links);
  EXPECT_EQ(kvr_launch::runtime_dir_size(f.top / "missing"), 0U);

  ASSERT_TRUE(kvr_launch::forget_runtime_install(f.home));
  EXPECT_FALSE(kvr_launch::runtime_install_complete(f.home));
}

}  // namespace
