// One whole install through the install service, as the install_start command runs it, with the
// host table pointed at a local mirror; or, with --list, the file set of that install.
//
// install_bench --data-root DIR --official URL [--mirror URL] [--concurrency N] [--split N] [--total N]
//               [--extra-ca FILE] [--http2] [--list] VERSION
//
// Prints one JSON line: wall time, files, bytes, downloaded, skipped, failed, final phase.
// --list prints "<url> <path below the data root> <sha1 or ->" per planned file instead (nothing
// fetched but metadata). --extra-ca trusts a PEM authority for HTTPS besides the system's (the
// benchmark's own); --http2 offers files HTTP/2 too, multiplexed on few connections.

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/install_service.hpp"

namespace {

using namespace kvr_service::install;

int usage() {
  std::cerr << "usage: install_bench --data-root DIR --official URL [--mirror URL] [--concurrency N] [--split N] [--total N]"
               " [--extra-ca FILE] [--http2] [--list] VERSION\n";
  return 2;
}

}  // namespace

// The benchmark's own thread waits for one coroutine of the service.
template <class T>
T run_to_end(kvr_core::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.make_task_executor(), std::move(task), boost::asio::use_future).get();
}

int main(int argc, char** argv) {
  std::string data_root, official, mirror, version;
  std::uint32_t concurrency = 64;
  // Connections per large file and in all, as aria2c's -x 16 gets them (the settings page's maximum in all).
  std::uint32_t split = 16, total = 128;
  bool list = false;
  kvr_net::ReactorOptions reactor_options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--data-root") data_root = next();
    else if (a == "--official") official = next();
    else if (a == "--mirror") mirror = next();
    else if (a == "--concurrency") concurrency = static_cast<std::uint32_t>(std::stoul(next()));
    else if (a == "--split") split = static_cast<std::uint32_t>(std::stoul(next()));
    else if (a == "--total") total = static_cast<std::uint32_t>(std::stoul(next()));
    else if (a == "--list") list = true;
    else if (a == "--extra-ca") reactor_options.extra_ca_file = std::filesystem::absolute(next());
    else if (a == "--http2") reactor_options.multiplex_every_profile = true;
    else version = a;
  }
  if (data_root.empty() || official.empty() || version.empty()) return usage();

  kvr_core::Runtime runtime;
  auto reactor = *kvr_net::start_reactor(reactor_options);
  kvr_source::Endpoints endpoints;
  endpoints.version_metadata = endpoints.launcher_metadata = official + "/meta";
  endpoints.game_files = endpoints.launcher = official + "/data";
  endpoints.libraries = official + "/libraries";
  endpoints.asset_objects = official + "/objects";
  kvr_source::SourceProbeSlot probe;
  kvr_net::SourceSettings choice{{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::Auto, false};
  if (!mirror.empty()) choice = {{kvr_net::MirrorKind::Custom, mirror}, kvr_net::SourceStrategy::MirrorFirst, false};
  kvr_service::sources::SourceAccess sources{&endpoints, *kvr_net::new_metadata_client(reactor, choice), &probe,
                                             [&] { return choice; }, [&] { return choice; }};
  kvr_core::DataDirs dirs{data_root, data_root + "/.cache"};
  kvr_core::MetadataCache cache;
  auto config = kvr_core::default_config();
  config.download.concurrency = concurrency;
  config.download.split_connections = split;
  config.download.split_total_connections = total;
  InstallService service(InstallServiceParts{dirs, &cache, &runtime, sources, *kvr_download::new_download_engine(reactor, runtime),
                                             std::make_shared<kvr_download::TaskRegistry>(), [&] { return config; }});

  if (list) {
    auto plan = run_to_end(runtime, resolve_install_version(service.access().install, version));
    if (!plan) {
      std::cerr << plan.error().message << "\n";
      return 1;
    }
    for (const auto& e : plan->entries)
      std::cout << e.url << ' ' << std::filesystem::relative(e.destination, dirs.root).native() << ' ' << e.sha1.value_or("-")
                << '\n';
    return 0;
  }

  std::promise<TaskProgress> ended;
  const auto start = std::chrono::steady_clock::now();
  auto started = run_to_end(runtime, service.install_start(version, std::nullopt, [&](TaskProgress p) {
                               if (kvr_download::task_phase_is_final(p.phase)) ended.set_value(std::move(p));
                             }));
  if (!started) {
    std::cerr << started.error().title << "：" << started.error().message << "\n";
    return 1;
  }
  const TaskProgress last = ended.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  nlohmann::ordered_json out{{"version", version},         {"seconds", seconds},
                             {"files", last.total_files},  {"bytes", last.total_bytes},
                             {"downloaded", last.downloaded}, {"skipped", last.skipped},
                             {"failed", last.failed},      {"phase", kvr_download::task_phase_json(last.phase)}};
  std::cout << out.dump() << std::endl;
  return last.phase == kvr_download::TaskPhase::Done ? 0 : 1;
}
