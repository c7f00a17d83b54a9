/*
 * Folds a parent version into a child that inherits from it, on parsed structures. The child wins:
 * its libraries and arguments come first, and parent values fill only what it lacks. Both
 * arguments are taken by value, so their contents can be moved out piece by piece.
 */
#include <unordered_set>

#include <kvr/core/library_select.hpp>
#include <kvr/core/version_merge.hpp>

namespace kvr_core {
namespace {

template <class T>
void take_if_absent(std::optional<T>& child, std::optional<T>& parent) {
  if (!child) child = std::move(parent);
}

std::vector<Argument> join(std::vector<Argument>& first, std::vector<Argument>& second) {
  std::vector<Argument> out;
  out.reserve(first.size() + second.size());
  for (auto& a : first) out.push_back(std::move(a));
  for (auto& a : second) out.push_back(std::move(a));
  return out;
}

}  // namespace

VersionDetail merge_parent_version_detail(VersionDetail child, VersionDetail parent) {
  VersionDetail out = std::move(child);

  // Filled before parent libraries are appended, so only the child's own entries can displace one.
  // Versions are not compared.
  std::unordered_set<std::string> child_keys;
  child_keys.reserve(out.libraries.size());
  for (const Library& library : out.libraries) child_keys.insert(library_identity_key(library.name));
  out.libraries.reserve(out.libraries.size() + parent.libraries.size());
  for (Library& library : parent.libraries)
    if (!child_keys.contains(library_identity_key(library.name))) out.libraries.push_back(std::move(library));

  if (!out.arguments) {
    out.arguments = std::move(parent.arguments);
  } else if (parent.arguments) {
    // Child [a] and parent [b] give [a, b].
    out.arguments->game = join(out.arguments->game, parent.arguments->game);
    out.arguments->jvm = join(out.arguments->jvm, parent.arguments->jvm);
  }

  // Cleared so that the result does not name a parent that is already merged.
  out.inherits_from.reset();
  take_if_absent(out.type, parent.type);
  take_if_absent(out.main_class, parent.main_class);
  take_if_absent(out.assets, parent.assets);
  take_if_absent(out.asset_index, parent.asset_index);
  take_if_absent(out.downloads, parent.downloads);
  take_if_absent(out.minecraft_arguments, parent.minecraft_arguments);
  take_if_absent(out.java_version, parent.java_version);
  return out;
}

}  // namespace kvr_core
