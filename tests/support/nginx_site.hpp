// Debian's nginx serving a site that `lumarch-release publish` wrote, in the
// update tests' private network and mount namespaces, with the update
// service's own CA and server certificate. The server block is exactly the one
// publish writes; a small main configuration of the test's own includes it and
// logs every request to the service's request log in the Python service's
// form, so the same checks read either. The including test defines
// LUMARCH_RELEASE_TOOL and LUMARCH_NGINX.
#pragma once

#include <signal.h>

#include <stdexcept>

#include "support/update_service.hpp"

namespace lumarch::testing {

struct NginxSite {
  UpdateService& service;
  fs::path site;
  Child server;

  explicit NginxSite(UpdateService& s) : service(s), site(s.dir.path / "site") {
    // nginx's workers run as nobody and read the site through this folder.
    fs::permissions(service.dir.path, fs::perms(0755));
  }
  ~NginxSite() { stop(); }
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  // The release tool's arguments that publish into this site for the service's host and certificate.
  std::vector<std::string> publish_command(const std::vector<fs::path>& releases) const {
    std::vector<std::string> args = {LUMARCH_RELEASE_TOOL,
                                     "publish",
                                     "--out",
                                     site.string(),
                                     "--host",
                                     service.host,
                                     "--public-key",
                                     kit::public_key_hex(test_key()),
                                     "--tls-cert",
                                     (service.dir.path / "server.pem").string(),
                                     "--tls-key",
                                     (service.dir.path / "server.key").string()};
    for (const fs::path& r : releases) args.push_back(r.string());
    return args;
  }

  // Publishes `releases` (it must succeed) and has nginx serve the site.
  void serve(const std::vector<fs::path>& releases) {
    const fs::path out = service.dir.path / "publish.out";
    Child publish(publish_command(releases), {}, out);
    if (publish.wait() != 0) throw std::runtime_error("publish failed: " + slurp(out));
    if (server.pid <= 0) start();
  }

  // The response the site holds for an edition and platform.
  json response(const std::string& edition, const std::string& platform) const {
    return json::parse(slurp(site / "responses" / (edition + "-" + platform + ".json")));
  }

  void start() {
    const fs::path d = service.dir.path;
    write_text(
        d / "nginx.conf",
        "user nobody nogroup;\n"
        "worker_processes 1;\n"
        "pid " +
            (d / "nginx.pid").string() +
            ";\n"
            "error_log " +
            (d / "nginx-error.log").string() +
            ";\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  map $request_uri $test_request_path { \"~^(?<p>[^?]*)\" $p; }\n"
            "  log_format test_requests escape=json '{\"path\": \"$test_request_path\", \"query\": "
            "\"$args\", "
            "\"user_agent\": \"$http_user_agent\", \"accept\": \"$http_accept\", \"status\": $status}';\n"
            "  access_log " +
            (d / "requests.log").string() +
            " test_requests;\n"
            "  include " +
            (site / "nginx" / "lumarch-updates.conf").string() +
            ";\n"
            "}\n");
    server = Child({LUMARCH_NGINX, "-e", (d / "nginx-error.log").string(), "-c", (d / "nginx.conf").string(),
                    "-g", "daemon off;"},
                   {}, d / "nginx.out");
    for (int i = 0; i < 200 && !port_open(443); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!port_open(443))
      throw std::runtime_error("nginx did not start: " + slurp(d / "nginx.out") +
                               slurp(d / "nginx-error.log"));
  }
  // A fast shutdown through the master, which ends its workers and frees the port.
  void stop() {
    if (server.pid <= 0) return;
    ::kill(server.pid, SIGTERM);
    server.wait();
  }
};

}  // namespace lumarch::testing
