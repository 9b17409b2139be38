// A real HTTPS update service for the client tests, inside this process's own
// network and mount namespaces: the update host maps to 127.0.0.1 through a
// bind-mounted hosts file, and a CA made here is bind-mounted over the system
// trust bundle, so the product's transport runs exactly as released.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <stdexcept>

#include "support/update_rig.hpp"

namespace lumarch::testing {

// Own loopback (port 443 free) and mount table for the rest of this process.
inline void enter_private_network() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    throw std::runtime_error("unshare failed (these tests need root): " + std::string(std::strerror(errno)));
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    throw std::runtime_error("cannot make the mount table private");
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) throw std::runtime_error("no loopback device");
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) throw std::runtime_error("cannot bring the loopback up");
  ::close(s);
}

inline void bind_over(const fs::path& source, const fs::path& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error("cannot bind " + source.string() + " over " + target.string());
}

inline bool port_open(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

struct UpdateService {
  TempDir dir{"lumarch-service"};
  std::string host;
  Child server;

  // With `python` false nothing answers on port 443 until another server (nginx) is started.
  explicit UpdateService(const std::string& update_host, bool python = true) : host(update_host) {
    const fs::path d = dir.path;
    const auto openssl = [&](const std::vector<std::string>& args) {
      std::vector<std::string> a = {"openssl"};
      a.insert(a.end(), args.begin(), args.end());
      if (run(a) != 0) throw std::runtime_error("openssl failed");
    };
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
             "2", "-subj", "/CN=Lumarch test CA", "-keyout", (d / "ca.key").string(), "-out",
             (d / "ca.pem").string()});
    for (const std::string name : {"server", "stranger"}) {
      // "stranger" is signed by a CA nobody trusts.
      const std::string ca = name == "server" ? "ca" : "stranger-ca";
      if (name == "stranger")
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-days", "2", "-subj", "/CN=Untrusted CA", "-keyout", (d / "stranger-ca.key").string(),
                 "-out", (d / "stranger-ca.pem").string()});
      openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
               "/CN=" + host, "-keyout", (d / (name + ".key")).string(), "-out",
               (d / (name + ".csr")).string()});
      write_text(d / "san.ext", "subjectAltName=DNS:" + host + "\n");
      openssl({"x509", "-req", "-in", (d / (name + ".csr")).string(), "-CA", (d / (ca + ".pem")).string(),
               "-CAkey", (d / (ca + ".key")).string(), "-CAcreateserial", "-days", "2", "-extfile",
               (d / "san.ext").string(), "-out", (d / (name + ".pem")).string()});
    }
    write_text(d / "hosts", "127.0.0.1 localhost\n127.0.0.1 " + host + "\n");
    bind_over(d / "hosts", "/etc/hosts");
    bind_over(d / "ca.pem", "/etc/ssl/certs/ca-certificates.crt");
    set_routes(json::object());
    if (python) start("server");
  }

  void start(const std::string& cert) {
    stop();
    server = Child({"/usr/bin/python3", LUMARCH_UPDATE_SERVER, (dir.path / (cert + ".pem")).string(),
                    (dir.path / (cert + ".key")).string(), (dir.path / "routes.json").string(),
                    (dir.path / "requests.log").string(), "443"},
                   {}, dir.path / "server.out");
    for (int i = 0; i < 200 && !port_open(443); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!port_open(443))
      throw std::runtime_error("the test service did not start: " + slurp(dir.path / "server.out"));
  }
  void stop() { server.kill_now(); }

  void set_routes(const json& routes) { write_text(dir.path / "routes.json", routes.dump()); }
  // The requests so far, oldest first.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::istringstream lines(slurp(dir.path / "requests.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }
  int count(const std::string& path) const {
    int n = 0;
    for (const json& r : requests()) n += r["path"] == path;
    return n;
  }
  std::string url(const std::string& path) const { return "https://" + host + path; }
};

}  // namespace lumarch::testing
