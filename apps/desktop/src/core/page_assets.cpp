/*
 * Answers page requests from a table of Brotli-compressed entries. A request path becomes up to
 * four candidates, each is looked up by exact match and unpacked anew, and the content type
 * follows the entry that answered, not the path requested. The table holds only a span, so the
 * asset array must outlive it.
 */
#include "page_assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "kvr/core/logging.hpp"

namespace kvr_desktop {

std::optional<std::string> PageAssetTable::get(std::string_view path) const {
  for (const auto& a : assets_) {
    if (path != a.path) continue;
    std::string out(a.original_size, '\0');
    std::size_t out_size = out.size();
    // The buffer has exactly the recorded size: longer data fails to decode, shorter data fails
    // the length check. Either way resolve treats the entry as missing and tries the next.
    if (BrotliDecoderDecompress(a.size, a.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != a.original_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<PageResponse> PageAssetTable::resolve(std::string_view request_path) const {
  std::string path = request_path.starts_with('/') ? std::string(request_path) : "/" + std::string(request_path);
  // "settings" gives /settings, /settings.html, /settings/index.html, then /index.html.
  const std::array<std::string, 4> tries{path, path + ".html", path + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < tries.size(); ++i) {
    if (auto body = get(tries[i])) return PageResponse{tries[i], content_type_for(tries[i]), std::move(*body)};
    if (i + 1 < tries.size()) KVR_DEBUG("kvr_desktop", "页面文件不存在，改找下一个").with("path", tries[i]).with("next", tries[i + 1]);
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
  }};
  // The dot is part of each suffix, so "a.mjs" does not match ".js". Case matters.
  for (auto [ext, type] : types)
    if (path.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace kvr_desktop
