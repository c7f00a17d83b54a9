// Runs one download job over a list of files and prints a one-line JSON summary.
//
//   kvr_download_bench --list FILE --base URL --dest DIR [--concurrency 64] [--split 16] [--total 128] [--threads 0]
//                      [--extra-ca FILE] [--http2]
//
// --threads: task threads of the runtime (0: the runtime's own choice, 2 to 4).
// --extra-ca: a PEM authority trusted for HTTPS besides the system's (the run's own test one).
// --http2: files over HTTP/2 too, multiplexed on few connections (the download client's own
// connections speak HTTP/1.1).
//
// Each line of the list: path (appended to the base URL), size, sha1, destination (relative to DIR),
// separated by tabs.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "kvr/download/job.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/core/runtime.hpp"

namespace {

std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback = "") {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvr_download;
  const auto list = arg(argc, argv, "--list");
  const auto base = arg(argc, argv, "--base");
  const std::filesystem::path dest = arg(argc, argv, "--dest");
  if (list.empty() || base.empty() || dest.empty()) {
    std::cerr << "usage: kvr_download_bench --list FILE --base URL --dest DIR [--concurrency N] [--split N] [--total N]\n";
    return 2;
  }
  std::vector<DownloadItem> items;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string path, size, sha1, out;
    std::getline(fields, path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, sha1, '\t');
    std::getline(fields, out, '\t');
    if (path.empty()) continue;
    DownloadItem item;
    item.urls = {base + path};
    item.split_urls = item.urls;
    item.destination = dest / out;
    item.label = path_to_display_string(item.destination);
    item.size = std::stoull(size);
    item.checks = FileChecks::sha1_or_length(sha1, item.size);
    items.push_back(std::move(item));
  }

  kvr_core::RuntimeOptions runtime_options;
  runtime_options.task_threads = static_cast<unsigned>(std::stoul(arg(argc, argv, "--threads", "0")));
  kvr_core::Runtime runtime(runtime_options);
  kvr_net::ReactorOptions reactor_options;
  if (const auto ca = arg(argc, argv, "--extra-ca"); !ca.empty()) reactor_options.extra_ca_file = std::filesystem::absolute(ca);
  reactor_options.multiplex_every_profile = std::find(argv + 1, argv + argc, std::string_view("--http2")) != argv + argc;
  auto reactor = kvr_net::start_reactor(reactor_options);
  if (!reactor) return 1;
  auto engine = new_download_engine(*reactor, runtime);
  if (!engine) return 1;
  JobContext context;
  context.engine = *engine;
  context.registry = std::make_shared<TaskRegistry>();
  context.settings.concurrency = static_cast<std::uint32_t>(std::stoul(arg(argc, argv, "--concurrency", "64")));
  context.settings.split_connections = static_cast<std::uint32_t>(std::stoul(arg(argc, argv, "--split", "16")));
  context.settings.split_total_connections = static_cast<std::uint32_t>(std::stoul(arg(argc, argv, "--total", "128")));

  std::promise<TaskProgress> ended;
  DownloadJob job;
  job.items = std::move(items);
  job.version_id = "bench";
  job.sink = [&](TaskProgress p) {
    if (task_phase_is_final(p.phase)) ended.set_value(std::move(p));
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto first = start_download_job(context, std::move(job));
  if (!first) {
    std::cerr << kvr_core::app_error_display(first.error()) << "\n";
    return 1;
  }
  auto end = ended.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"files\":%llu,\"bytes\":%llu,\"seconds\":%.3f,\"failures\":%llu,\"downloaded\":%llu,\"skipped\":%llu,"
      "\"peakRssKb\":%ld}\n",
      static_cast<unsigned long long>(end.total_files), static_cast<unsigned long long>(end.done_bytes), seconds,
      static_cast<unsigned long long>(end.failed), static_cast<unsigned long long>(end.downloaded),
      static_cast<unsigned long long>(end.skipped), usage.ru_maxrss);
  return end.phase == TaskPhase::Done ? 0 : 1;
}
