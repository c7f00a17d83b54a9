#pragma once
// The embedded pages: each file of the page build, Brotli-compressed, under "/" + its path.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvr_desktop {

struct PageAsset {
  const char* path;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// Defined by the generated source of the page build.
[[nodiscard]] std::span<const PageAsset> embedded_page_assets();

struct PageResponse {
  std::string path;  // the entry that answered
  std::string content_type;
  std::string body;  // uncompressed
};

class PageAssetTable {
 public:
  explicit PageAssetTable(std::span<const PageAsset> assets) : assets_(assets) {}

  // The uncompressed bytes of exactly this path, or none.
  [[nodiscard]] std::optional<std::string> get(std::string_view path) const;
  // The answer to a request: the path, then path + ".html", then path + "/index.html", then
  // "/index.html". None only when the table has no "/index.html".
  [[nodiscard]] std::optional<PageResponse> resolve(std::string_view request_path) const;
  [[nodiscard]] std::size_t size() const noexcept { return assets_.size(); }

 private:
  std::span<const PageAsset> assets_;
};

[[nodiscard]] std::string content_type_for(std::string_view path);

}  // namespace kvr_desktop
