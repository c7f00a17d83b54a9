// Serves the embedded page table on 127.0.0.1 for the page's end-to-end tests, answering each path
// exactly as the window's scheme handler does. Prints its address on the first line of its output.
#include <httplib.h>

#include <cstdio>
#include <string>

#include "gtk_shell.hpp"
#include "page_assets.hpp"

int main() {
  const kvr_desktop::PageAssetTable table(kvr_desktop::embedded_page_assets());
  httplib::Server server;
  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto page = table.resolve(req.path);
    if (!page) {
      res.status = 404;
      return;
    }
    // The window's own policy, so the page is tested under exactly what the shell sends.
    res.set_header("Content-Security-Policy", std::string(kvr_desktop::page_content_security_policy()));
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(page->body), page->content_type);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page server: cannot bind 127.0.0.1\n");
    return 1;
  }
  std::printf("http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
