#pragma once
// A certificate authority made for one test process with the openssl tool, in a private folder
// removed afterwards: no key is ever kept in the repository. It signs server certificates for
// the names a test asks for, also ones already expired; clients trust it through
// kvr_net::ReactorOptions::extra_ca_file.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr_testing {

class TestAuthority {
 public:
  struct Issued {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path key;          // PEM, unencrypted
  };

  TestAuthority() {
    static std::atomic<int> n{0};
    dir_ = std::filesystem::temp_directory_path() / ("kvr-ca-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + quoted(dir_ / "ca.key") +
        " -out " + quoted(ca_file()) + " -days 2 -subj '/CN=Kavrel test authority'");
  }
  ~TestAuthority() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The authority's own certificate, for the clients to trust.
  [[nodiscard]] std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

  // A server certificate for `names` ("IP:127.0.0.1", "DNS:localhost"), valid for a day, or one
  // whose validity ended a day ago.
  [[nodiscard]] Issued issue(const std::string& label, const std::vector<std::string>& names, bool expired = false) const {
    Issued out{dir_ / (label + ".pem"), dir_ / (label + ".key")};
    const auto csr = dir_ / (label + ".csr");
    const auto ext = dir_ / (label + ".ext");
    std::string alt;
    for (const auto& name : names) alt += (alt.empty() ? "" : ",") + name;
    std::ofstream(ext) << "subjectAltName=" << alt << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + quoted(out.key) + " -out " + quoted(csr) +
        " -subj '/CN=" + label + "'");
    run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(ca_file()) + " -CAkey " + quoted(dir_ / "ca.key") +
        " -CAcreateserial -out " + quoted(out.certificate) + " -days " + (expired ? "-1" : "1") + " -extfile " + quoted(ext));
    return out;
  }

 private:
  static std::string quoted(const std::filesystem::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
  }

  std::filesystem::path dir_;
};

}  // namespace kvr_testing
