#pragma once
// What the stand-in game (FakeGame.java, mode "report") wrote about itself: one "key hex" line
// per fact, every text as the hex of its UTF-8 bytes; read back with the texts decoded.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvr_fake_game {

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

struct Report {
  std::vector<std::string> args;                  // the game's own arguments
  std::vector<std::string> jvm;                   // the JVM's input arguments
  std::map<std::string, std::string> environment;
  std::map<std::string, std::string> facts;       // cwd, classpath, native, checked, agent

  [[nodiscard]] bool has_jvm(const std::string& a) const { return std::find(jvm.begin(), jvm.end(), a) != jvm.end(); }
  // The game argument after `flag`.
  [[nodiscard]] std::optional<std::string> after(const std::string& flag) const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  }
};

// Line by line: an empty text is an empty hex field.
inline Report read_report(const std::filesystem::path& path) {
  Report r;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "argc") continue;
    if (key == "env") {
      const std::size_t name_end = rest.find(' ');
      r.environment[rest.substr(0, name_end)] = name_end == std::string::npos ? "" : unhex(rest.substr(name_end + 1));
    } else if (key == "arg") {
      r.args.push_back(unhex(rest));
    } else if (key == "jvm") {
      r.jvm.push_back(unhex(rest));
    } else {
      r.facts[key] = unhex(rest);
    }
  }
  return r;
}

}  // namespace kvr_fake_game
