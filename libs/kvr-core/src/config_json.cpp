#include "kvr/core/text.hpp"
#include "kvr/core/config_json.hpp"

#include <tuple>
#include <type_traits>

#include "config_schema.hpp"

namespace kvr_core {

namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

bool manual_path_writable(const Config& c) {
  return !c.java.manual_path || is_valid_utf8(c.java.manual_path->native());
}

std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

template <class T>
void write_record_text(const T& value, std::string& out);

template <class F, class M>
void write_member_text(const M& member, std::string& out) {
  using FC = typename F::FieldCodec;
  if constexpr (std::is_same_v<FC, config_detail::ProviderCodec>) {
    out += "{\"kind\":";
    out += dump(std::string(json::enum_name(member.kind)));
    if (member.kind == MirrorProvider::Kind::Custom) {
      out += ",\"value\":";
      out += dump(member.value);
    }
    out += '}';
  } else if constexpr (requires { json::Codec<M>::fields(); }) {
    write_record_text(member, out);
  } else {
    out += dump(FC::write(member));
  }
}

template <class T>
void write_record_text(const T& value, std::string& out) {
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              if (!first) out += ',';
              first = false;
              out += dump(std::string(f.key));
              out += ':';
              write_member_text<F>(value.*(f.member), out);
            }(),
            ...);
      },
      json::Codec<T>::fields());
  out += '}';
}

}  // namespace

std::expected<std::string, std::string> config_to_json_text(const Config& config) {
  if (!manual_path_writable(config)) return std::unexpected(std::string(kBadPath));
  std::string out;
  out.reserve(1200);
  write_record_text(config, out);
  return out;
}

std::expected<nlohmann::json, std::string> config_to_json_value(const Config& config) {
  if (!manual_path_writable(config)) return std::unexpected(std::string(kBadPath));
  return json::to_value(config);
}

std::expected<Config, std::string> config_from_json(const nlohmann::json& value) {
  auto c = json::from_value<Config>(value);
  if (!c) return std::unexpected(std::move(c.error().message));
  return std::move(*c);
}

void merge_json_patch(nlohmann::json& target, nlohmann::json patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = std::move(patch);
    return;
  }
  for (auto& [key, value] : patch.items()) {
    auto it = target.find(key);
    if (it == target.end()) target[key] = std::move(value);
    else merge_json_patch(*it, std::move(value));
  }
}

}  // namespace kvr_core
