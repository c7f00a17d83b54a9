#pragma once
// The structured game and JVM argument lists of newer version documents.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <kvr/core/json.hpp>
#include <kvr/core/rules.hpp>

namespace kvr_core {

// One text, or a list of texts (one argument each).
struct ArgumentValue {
  std::variant<std::string, std::vector<std::string>> value;
  friend bool operator==(const ArgumentValue&, const ArgumentValue&) = default;
};

struct ConditionalArgument {
  std::vector<Rule> rules;
  ArgumentValue value;
  friend bool operator==(const ConditionalArgument&, const ConditionalArgument&) = default;
};

// A plain text, or a value guarded by rules.
struct Argument {
  std::variant<std::string, ConditionalArgument> value;
  friend bool operator==(const Argument&, const Argument&) = default;
};

struct Arguments {
  std::vector<Argument> game;
  std::vector<Argument> jvm;
  friend bool operator==(const Arguments&, const Arguments&) = default;
};

[[nodiscard]] nlohmann::json arguments_to_value(const std::optional<Arguments>& arguments);
[[nodiscard]] nlohmann::json argument_to_value(const Argument& argument);
[[nodiscard]] json::JsonResult<Arguments> arguments_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<std::vector<Argument>> argument_list_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<ArgumentValue> argument_value_from_value(const nlohmann::json& value);

}  // namespace kvr_core
