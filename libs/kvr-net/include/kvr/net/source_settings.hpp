#pragma once
// The source choice of one request or one download job: a plain value copied out of the live
// settings when the request starts. The settings side converts its mirror section into it.

#include <cstdint>
#include <string>

namespace kvr_net {

enum class MirrorKind : std::uint8_t { Official, Bmclapi, Custom };

struct MirrorProvider {
  MirrorKind kind = MirrorKind::Official;
  std::string value;  // the custom mirror root exactly as stored (custom only)
  friend bool operator==(const MirrorProvider&, const MirrorProvider&) = default;
};

enum class SourceStrategy : std::uint8_t { MirrorFirst, Auto, OfficialFirst };

struct SourceSettings {
  MirrorProvider provider;
  SourceStrategy strategy = SourceStrategy::Auto;
  // The stored speed probe found the official source fast.
  bool prefer_official = false;
  friend bool operator==(const SourceSettings&, const SourceSettings&) = default;
};

}  // namespace kvr_net
