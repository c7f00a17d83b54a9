/*
 * Loads an installed version and folds the versions it inherits from into a single detail, nearest
 * parent first. The chain records the ids that went in, starting with the requested one, and also
 * serves as the guard against loops.
 */
#include "kvr/service/resolved_version.hpp"

#include <algorithm>

#include "kvr/core/version_id.hpp"
#include "kvr/core/version_merge.hpp"
#include "kvr/service/versions.hpp"

namespace kvr_service::launch {
namespace {
constexpr std::size_t kMaxChain = 8;  // the version itself and up to 7 ancestors
}  // namespace

kvr_core::Result<kvr_launch::ResolvedVersion> load_resolved_version(const kvr_core::DataDirs& dirs,
                                                                   std::string_view version_id) {
  if (auto ok = kvr_core::validate_version_id(version_id); !ok) return std::unexpected(std::move(ok.error()));
  auto own = versions::read_installed_version(dirs, version_id);
  if (!own) return std::unexpected(std::move(own.error()));

  kvr_launch::ResolvedVersion out;
  out.chain.emplace_back(version_id);
  std::optional<std::string> next = own->inherits_from;
  out.detail = std::move(*own);
  while (next) {
    // A repeated id or a full chain ends the walk without an error, and what was merged so far is
    // returned: A → B → A gives the chain A, B.
    if (std::ranges::find(out.chain, *next) != out.chain.end() || out.chain.size() >= kMaxChain) break;
    if (auto ok = kvr_core::validate_version_id(*next); !ok) return std::unexpected(std::move(ok.error()));
    auto parent = versions::read_installed_version(dirs, *next);
    if (!parent) return std::unexpected(std::move(parent.error()));
    out.chain.push_back(std::move(*next));
    // Taken before the merge below moves the parent away.
    next = parent->inherits_from;
    out.detail = kvr_core::merge_parent_version_detail(std::move(out.detail), std::move(*parent));
  }
  return out;
}

}  // namespace kvr_service::launch
