/*
 * Converts between Config and TOML text by handing the work to toml_record, which parses the text
 * and walks the fields. The hooks here take over for the mirror provider, whose fields depend on
 * its kind: read accepts a table or an array, while write_table puts out the table form. Failures
 * come back as strings in std::expected.
 */
#include "kvr/core/config_toml.hpp"

#include "config_schema.hpp"
#include "kvr/core/toml_record.hpp"

// The mirror provider's own TOML form: a `[mirror.provider]` table with `kind` (and `value` for
// a custom mirror), or an array led by the kind.
template <>
struct kvr_core::toml_record::Hooks<kvr_core::config_detail::ProviderCodec> {
  using MirrorProvider = kvr_core::MirrorProvider;

  static Step read_kind(const toml::node& n, const std::string& key, MirrorProvider::Kind& out) {
    const auto* s = n.as_string();
    if (!s) return wrong_type(n, key, "variant identifier");
    if (auto k = json::enum_from_name<MirrorProvider::Kind>(s->get())) {
      out = *k;
      return {};
    }
    return fail(n, key, json::unknown_variant_message<MirrorProvider::Kind>(s->get()));
  }

  // Fills a local p and moves it into out at the end, so a failed read leaves out as it was. The
  // table form ignores a `value` that stands beside a kind other than Custom.
  static Step read(const toml::node& n, const std::string& key, MirrorProvider& out) {
    MirrorProvider p;
    if (const auto* t = n.as_table()) {
      const auto* kind = t->get("kind");
      if (!kind) return fail(n, key, "missing field `kind`");
      if (auto r = read_kind(*kind, key + ".kind", p.kind); !r) return r;
      if (p.kind == MirrorProvider::Kind::Custom) {
        const auto* value = t->get("value");
        if (!value) return fail(n, key, "missing field `value`");
        if (auto r = detail::read_member(*value, key + ".value", p.value); !r) return r;
      }
      out = std::move(p);
      return {};
    }
    if (const auto* a = n.as_array()) {
      if (a->empty()) return fail(n, key, "missing field `kind`");
      if (auto r = read_kind(*a->get(0), key, p.kind); !r) return r;
      // Counts the elements after the kind: an array of three gives 2, which Custom refuses with
      // `invalid length 2, expected 1 element in sequence`. The element at index 1 is read before
      // that check, so a wrong type there is reported first.
      const std::size_t rest = a->size() - 1;
      if (p.kind != MirrorProvider::Kind::Custom) {
        if (rest > 0) return fail(n, key, "invalid length " + std::to_string(rest) + ", expected 0 elements in sequence");
      } else {
        if (rest == 0) return fail(n, key, "invalid length 0, expected struct variant MirrorProvider::Custom with 1 element");
        if (auto r = detail::read_member(*a->get(1), key, p.value); !r) return r;
        if (rest > 1) return fail(n, key, "invalid length " + std::to_string(rest) + ", expected 1 element in sequence");
      }
      out = std::move(p);
      return {};
    }
    return wrong_type(n, key, "internally tagged enum MirrorProvider");
  }

  static void write_table(const MirrorProvider& p, Writer& w) {
    w.text("kind", json::enum_name(p.kind));
    if (p.kind == MirrorProvider::Kind::Custom) w.text("value", p.value);
  }
};

namespace kvr_core {

std::expected<Config, std::string> config_from_toml(std::string_view text) { return toml_record::from_toml<Config>(text); }

// The whole text has to parse before the lookup, so a syntax error anywhere gives an error and not
// false. The key is taken as one name: a dotted path is not split.
std::expected<bool, std::string> toml_has_top_level_key(std::string_view text, std::string_view key) {
  auto doc = toml_record::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return doc->contains(key);
}

std::expected<void, std::string> write_config_toml(const Config& c, std::string& out, TomlArrayLayout layout) {
  return toml_record::write_toml(c, out, TomlLayout{TomlStrings::Readable, layout});
}

std::expected<std::string, std::string> config_to_toml(const Config& config) {
  std::string out;
  if (auto r = write_config_toml(config, out, TomlArrayLayout::MultiLine); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace kvr_core
