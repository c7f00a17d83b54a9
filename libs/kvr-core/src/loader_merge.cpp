/*
 * Merges a loader's version JSON with the vanilla version it builds on and returns one
 * self-contained document as text. Both texts are parsed and their lists type-checked first, then
 * arguments and libraries are combined into new values. Only then is the vanilla document taken
 * over as the base and overwritten with the merged lists and the loader's own members. A failure
 * at one of these steps returns an error and no partial document.
 */
#include <unordered_set>

#include <kvr/core/json.hpp>
#include <kvr/core/library_select.hpp>
#include <kvr/core/version_merge.hpp>

namespace kvr_core {
namespace {

constexpr std::string_view kLoaderTitle = "加载器 JSON 解析失败";
constexpr std::string_view kVanillaTitle = "原版 JSON 解析失败";
constexpr std::string_view kNotObjectMessage = "顶层必须是 JSON 对象";

using Json = nlohmann::json;

// Pairs a parsed document with the error title to report for it. It holds a reference, so the
// document must outlive it.
struct Side {
  const Json& doc;
  std::string_view title;
};

// A member that a version document needs as an array (or, for `arguments`, an object) and
// holds as something else fails the merge instead of silently losing what it held.
AppError wrong_type(const Side& side, std::string_view path, const Json& found, std::string_view expected) {
  return parse_error(side.title, "`" + std::string(path) + "`: invalid type: " + kvr_core::json::describe_value(found) +
                                     ", expected " + std::string(expected));
}

// The member `key` of `holder` as an array: none when absent, an error when not an array.
std::expected<const Json*, AppError> array_member(const Side& side, const Json& holder, const char* key,
                                                  std::string_view path) {
  // A null member is present but not an array, so it is an error here, unlike a null `arguments`,
  // which counts as absent.
  const auto found = holder.find(key);
  if (found == holder.end()) return nullptr;
  if (!found->is_array()) return std::unexpected(wrong_type(side, path, *found, "a sequence"));
  return &*found;
}

// `arguments` when present and not null; an error when it is not an object.
std::expected<const Json*, AppError> arguments_member(const Side& side) {
  const auto found = side.doc.find("arguments");
  if (found == side.doc.end() || found->is_null()) return nullptr;
  if (!found->is_object()) return std::unexpected(wrong_type(side, "arguments", *found, "struct Arguments"));
  return &*found;
}

// Returns null for an entry without a string name. The pointer refers to the string inside
// `entry`, so it is valid only while that entry is unchanged.
const std::string* name_of(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return nullptr;
  return name->get_ptr<const std::string*>();
}

}  // namespace

Result<std::string> merge_inherited_version(std::string_view loader_text, std::string_view vanilla_text,
                                            std::string_view id) {
  auto loader = kvr_core::json::parse_value(loader_text);
  if (!loader) return std::unexpected(parse_error(kLoaderTitle, loader.error().to_string()));
  auto vanilla = kvr_core::json::parse_value(vanilla_text);
  if (!vanilla) return std::unexpected(parse_error(kVanillaTitle, vanilla.error().to_string()));
  if (!vanilla->is_object()) return std::unexpected(parse_error("原版 JSON 不是对象", std::string(kNotObjectMessage)));
  // A loader document that is not an object is a broken download, not a loader without changes.
  if (!loader->is_object()) return std::unexpected(parse_error("加载器 JSON 不是对象", std::string(kNotObjectMessage)));

  const Side loader_side{*loader, kLoaderTitle};
  const Side vanilla_side{*vanilla, kVanillaTitle};

  // Everything the loader side contributes is checked before the vanilla copy is changed.
  auto loader_libraries = array_member(loader_side, *loader, "libraries", "libraries");
  if (!loader_libraries) return std::unexpected(std::move(loader_libraries.error()));
  auto vanilla_libraries = array_member(vanilla_side, *vanilla, "libraries", "libraries");
  if (!vanilla_libraries) return std::unexpected(std::move(vanilla_libraries.error()));
  auto loader_arguments = arguments_member(loader_side);
  if (!loader_arguments) return std::unexpected(std::move(loader_arguments.error()));
  auto vanilla_arguments = arguments_member(vanilla_side);
  if (!vanilla_arguments) return std::unexpected(std::move(vanilla_arguments.error()));

  // Built from scratch with only "game" and "jvm", so other members of either `arguments` object
  // are not carried over.
  Json merged_arguments;
  const bool has_arguments = *loader_arguments || *vanilla_arguments;
  if (has_arguments) {
    merged_arguments = Json::object();
    for (const char* list : {"game", "jvm"}) {
      Json items = Json::array();
      const std::string path = std::string("arguments.") + list;
      // The loader comes first in the pair, so its items precede the vanilla ones: game lists [a]
      // and [b, c] give [a, b, c].
      for (const auto& [side, arguments] : {std::pair{&loader_side, *loader_arguments}, std::pair{&vanilla_side, *vanilla_arguments}}) {
        if (!arguments) continue;
        auto member = array_member(*side, *arguments, list, path);
        if (!member) return std::unexpected(std::move(member.error()));
        if (*member)
          for (const Json& item : **member) items.push_back(item);
      }
      // An empty list is left out, so `arguments` may end up as an empty object.
      if (!items.empty()) merged_arguments[list] = std::move(items);
    }
  }

  Json libraries = Json::array();
  // Holds loader keys only. Vanilla entries are compared with these and not with each other, so
  // duplicates within one side stay.
  std::unordered_set<std::string> loader_keys;
  if (*loader_libraries) {
    for (const Json& entry : **loader_libraries) {
      // An entry without a usable name adds no key but is still copied.
      if (const std::string* name = name_of(entry)) loader_keys.insert(library_identity_key(*name));
      libraries.push_back(entry);
    }
  }
  if (*vanilla_libraries) {
    for (const Json& entry : **vanilla_libraries) {
      const std::string* name = name_of(entry);
      // Keys ignore the version, so a loader's "g:a:2.0" displaces a vanilla "g:a:1.0" whichever
      // is newer. Unnamed vanilla entries cannot be matched and are kept.
      if (name && loader_keys.contains(library_identity_key(*name))) continue;
      libraries.push_back(entry);
    }
  }

  // Takes the contents out of `vanilla`, so the pointers into it must not be used from here on.
  // That is why the lists are built before this step.
  Json result = std::move(*vanilla);
  result["id"] = std::string(id);
  // The parent is now folded in, so the result must not ask for it a second time.
  result.erase("inheritsFrom");
  // Written even when neither side had libraries, which gives an empty array.
  result["libraries"] = std::move(libraries);
  if (has_arguments)
    result["arguments"] = std::move(merged_arguments);
  else
    result.erase("arguments");  // only a null can be here
  // Each of these is replaced whole, not merged inside: a loader `downloads` object hides the
  // vanilla one entirely. An absent or null loader member keeps the vanilla value.
  for (const char* key : {"mainClass", "assets", "assetIndex", "downloads", "javaVersion", "minecraftArguments", "type"}) {
    const auto found = loader->find(key);
    if (found != loader->end() && !found->is_null()) result[key] = *found;
  }

  try {
    // The strict handler throws on text that is not valid UTF-8, for instance in `id`, and the
    // catch turns that into an ordinary error.
    return result.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected(parse_error("合并后的版本 JSON 无法序列化", e.what()));
  }
}

}  // namespace kvr_core
