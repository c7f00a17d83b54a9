#include "kvr/download/options.hpp"

#include <algorithm>
#include <limits>

namespace kvr_download {

DownloadOptions build_download_engine_options(const DownloadSettings& s, bool split_allowed) {
  DownloadOptions o;
  o.file_connections = split_allowed && s.split_enabled
                           ? std::min<std::uint64_t>(std::max<std::uint64_t>(s.split_connections, 2), kMaxFileConnections)
                           : 1;
  o.total_connections = std::min<std::uint64_t>(std::max<std::uint64_t>(s.split_total_connections, 2), kMaxTotalConnections);
  return o;
}

std::uint64_t effective_download_concurrency(const DownloadSettings& s, bool official_preferred) {
  if (s.concurrency != 0) return s.concurrency;
  return official_preferred ? 64 : 16;
}

std::string path_to_display_string(const std::filesystem::path& path) {
  // Linux paths are bytes; invalid UTF-8 sequences become U+FFFD.
  const std::string& in = path.native();
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= in.size();
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) {
        auto d = static_cast<unsigned char>(in[i + k]);
        if ((d & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (d & 0x3F);
      }
      if (ok) {
        static constexpr std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = cp >= min_cp[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
      }
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

}  // namespace kvr_download
