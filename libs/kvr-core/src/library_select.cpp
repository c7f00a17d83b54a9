/*
 * Answers questions about one library entry: whether its rules admit it, which native classifier
 * and artifact fit an OS name, where its main artifact comes from, and which key identifies it
 * across versions. The native lookup goes in two steps, OS name to classifier, then classifier to
 * download. The functions keep no state, and the two version merges use the identity key to drop
 * duplicates.
 */
#include <kvr/core/library_select.hpp>

#include <kvr/core/paths.hpp>
#include <kvr/core/text.hpp>


namespace kvr_core {

bool library_rules_allow(const Library& library, const RuleContext& context) noexcept {
  return rules_allow(library.rules, context);
}

std::optional<std::string> library_native_classifier(const Library& library, std::string_view os_name) {
  if (!library.natives) return std::nullopt;
  const auto found = library.natives->find(os_name);
  if (found == library.natives->end()) return std::nullopt;
  std::string classifier = found->second;
  constexpr std::string_view placeholder = "${arch}";
  // The search resumes two characters on, just past the inserted "64", so "natives-${arch}"
  // becomes "natives-64" and the loop ends.
  for (std::size_t at = classifier.find(placeholder); at != std::string::npos; at = classifier.find(placeholder, at + 2))
    classifier.replace(at, placeholder.size(), "64");
  return classifier;
}

// The returned pointer points into `library`, so it must not outlive it.
const Artifact* library_native_artifact(const Library& library, std::string_view os_name) {
  auto classifier = library_native_classifier(library, os_name);
  if (!classifier || !library.downloads || !library.downloads->classifiers) return nullptr;
  const auto& classifiers = *library.downloads->classifiers;
  const auto found = classifiers.find(std::string_view(*classifier));
  return found == classifiers.end() ? nullptr : &found->second;
}

std::optional<Artifact> resolve_library_artifact(const Library& library) {
  // An explicit download wins; the address is put together from `url` and the coordinate only
  // without one.
  if (library.downloads && library.downloads->artifact) return *library.downloads->artifact;
  if (!library.url) return std::nullopt;
  std::string_view base = trim_white_space(*library.url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  auto path = library_path(library.name);
  if (!path) return std::nullopt;
  Artifact artifact;
  artifact.url = std::string(base) + "/" + *path;
  artifact.path = std::move(*path);
  artifact.sha1 = library.sha1;
  artifact.size = library.size;
  return artifact;
}

// "g:a:1.0:linux" gives "g:a:linux", while "g:a:1.0" and "g:a" both give "g:a".
std::string library_identity_key(std::string_view name) {
  const std::size_t first = name.find(':');
  if (first == std::string_view::npos) return std::string(name);
  const std::size_t second = name.find(':', first + 1);
  if (second == std::string_view::npos) return std::string(name);  // two pieces: group:artifact
  std::string key(name.substr(0, second));
  const std::size_t third = name.find(':', second + 1);
  if (third == std::string_view::npos) return key;  // three pieces: the version is dropped
  key += name.substr(third);  // ":" + classifier and anything after it
  return key;
}

}  // namespace kvr_core
