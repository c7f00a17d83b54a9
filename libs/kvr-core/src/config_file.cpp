/*
 * Loads the settings from their TOML file, saves them back, and reads a settings text brought in
 * from elsewhere. Both ways in parse first and then normalise, so callers receive repaired
 * settings. A save writes a temporary file and then puts it in place of the real one, so that a
 * failure midway does not leave half-written settings. Failures come back as AppError values
 * titled for the user, with the path or the failed step in the message.
 */
#include "kvr/core/config_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "kvr/core/config_toml.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/text.hpp"

namespace kvr_core {

namespace {

AppError serialisation_error(std::string message) { return parse_error("配置序列化失败", std::move(message)); }

// Only the extension changes, so "a.toml" gives "a.toml.tmp" in the same folder. A rename cannot
// cross file systems, which is why the temporary file has to stay beside its target.
std::filesystem::path temp_path_for(const std::filesystem::path& file) {
  std::filesystem::path temp = file;
  temp.replace_extension("toml.tmp");
  return temp;
}

}  // namespace

// Text that is not valid UTF-8 is reported as kind Other, so it carries the Io code and is marked
// retryable like other general file failures.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string_view context) {
  auto bytes = platform::read_file(path, platform::kProgramFileLimit);
  if (!bytes) return std::unexpected(file_operation_error(bytes.error(), context));
  if (!is_valid_utf8(*bytes))
    return std::unexpected(
        file_operation_error(IoError::of_kind(IoErrorKind::Other, "stream did not contain valid UTF-8"), context));
  return std::move(*bytes);
}

// With no file the defaults are returned and nothing is written to disk.
Result<Config> load_config(const DataDirs& dirs) {
  const auto path = config_file_path(dirs);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there means "no settings yet"; any other failure must not
    // quietly replace the user's settings with the defaults.
    if (errno == ENOENT) return default_config();
    return std::unexpected(file_operation_error(IoError::from_errno(errno), "读取配置文件"));
  }
  // The file can disappear between the stat above and this read; that case is returned as an error
  // and not as the defaults.
  auto text = read_utf8_file(path, "读取配置文件");
  if (!text) return std::unexpected(std::move(text.error()));
  auto config = config_from_toml(*text);
  if (!config) {
    return std::unexpected(app_error_with_hint(parse_error("配置文件格式错误", path.string() + "：" + config.error()),
                                               "可以删除该文件，程序启动时会重建默认配置"));
  }
  return normalize_config(std::move(*config));
}

VoidResult save_config(const DataDirs& dirs, const Config& config) {
  const auto path = config_file_path(dirs);
  if (path.has_parent_path()) {
    if (auto ec = create_private_dirs(path.parent_path())) return std::unexpected(file_operation_error(ec, "创建配置目录"));
  }
  // The text is made before the temporary file is created, so a config that cannot be serialised
  // does not touch the files.
  auto text = config_to_toml(config);
  if (!text) return std::unexpected(serialisation_error(std::move(text.error())));

  auto file = platform::AtomicFile::create_named(path, temp_path_for(path));
  if (!file) return std::unexpected(file_operation_error(file.error(), "写入配置文件"));
  if (auto w = file->write(*text); !w) return std::unexpected(file_operation_error(w.error(), "写入配置文件"));
  if (auto f = file->flush(); !f) return std::unexpected(file_operation_error(f.error(), "写入配置文件"));
  // A failed commit has two meanings, told apart by renamed(): false means the old settings are
  // still in place and the save failed, true means the new ones already count and the save is
  // reported as done.
  if (auto c = file->commit(); !c) {
    if (!file->renamed()) return std::unexpected(file_operation_error(c.error(), "替换配置文件"));
    // The new file is in place; only flushing the folder failed. Reporting a failure now
    // would leave the held settings behind what the file says.
    KVR_WARN("kvr_service::settings", "配置文件已替换，但无法刷新目录").with("path", path).with("err", c.error().text);
  }
  return {};
}

Result<std::string> config_to_toml_text(const Config& config) {
  auto text = config_to_toml(config);
  if (!text) return std::unexpected(serialisation_error(std::move(text.error())));
  return std::move(*text);
}

Result<Config> parse_imported_config(std::string_view text) {
  constexpr std::string_view kHint = "请选择由 KVR 导出的设置文件";
  // The key is looked for before the full parse, so well-formed TOML without it gets a validation
  // error of its own instead of being read as settings.
  auto has = toml_has_top_level_key(text, "schemaVersion");
  if (!has) return std::unexpected(app_error_with_hint(parse_error("配置文件格式错误", std::move(has.error())), kHint));
  if (!*has)
    return std::unexpected(app_error_with_hint(validation_error("这不是 KVR 的设置文件", "文件里没有 schemaVersion"),
                                               "请选择由「导出设置」生成的 .toml 文件"));
  auto config = config_from_toml(text);
  if (!config) return std::unexpected(app_error_with_hint(parse_error("配置文件格式错误", std::move(config.error())), kHint));
  return normalize_config(std::move(*config));
}

}  // namespace kvr_core
