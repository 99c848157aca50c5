// Answers of `hcloud` 1.30 for the benchmarks, written into a folder the fake tool in
// tests/fakes reads: a server list printed as the tool prints it and the small fixture
// answers beside it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwig::bench {

// One server as `hcloud` 1.30 prints it: compact JSON, about 1 960 bytes, every field the
// API sends. Three in four carry the mark of servers this program made.
inline std::string HcloudServer(int i) {
  const std::string id = std::to_string(1000000 + i);
  std::string s;
  s.reserve(2048);
  s += R"~({"id":)~";
  s += id;
  s += R"~(,"name":")~";
  s += "server-" + id;
  s += R"~(","status":")~";
  s += (i % 7 == 0 ? "off" : "running");
  s += R"~(","created":"2026-11-02T09:14:27Z","public_net":{"ipv4":{"id":0,"ip":"203.0.113.10","blocked":false,)~"
       R"~("dns_ptr":"static.10.113.0.203.clients.your-server.de"},"ipv6":{"id":0,"ip":"2001:db8:1c1e:e8c1::",")~"
       R"~(blocked":false,"dns_ptr":null},"floating_ips":null,"firewalls":null},"private_net":null,"server_type)~"
       R"~(":{"id":104,"name":"cx22","description":"CX22","cores":2,"memory":4,"disk":40,"storage_type":"local")~"
       R"~(,"cpu_type":"shared","prices":[{"location":"fsn1","price_hourly":{"net":"0.0060000000","gross":"0.00)~"
       R"~(71400000000000"},"price_monthly":{"net":"3.7900000000","gross":"4.5101000000000000"}},{"location":"n)~"
       R"~(bg1","price_hourly":{"net":"0.0063000000","gross":"0.0074970000000000"},"price_monthly":{"net":"3.95)~"
       R"~(00000000","gross":"4.7005000000000000"}},{"location":"hel1","price_hourly":{"net":"0.0056000000","gr)~"
       R"~(oss":"0.0066640000000000"},"price_monthly":{"net":"3.4900000000","gross":"4.1531000000000000"}}]},"i)~"
       R"~(ncluded_traffic":21990232555520,"outgoing_traffic":523400000,"ingoing_traffic":1843200000,"backup_wi)~"
       R"~(ndow":"","rescue_enabled":false,"iso":null,"locked":false,"datacenter":{"id":4,"name":"fsn1-dc14","d)~"
       R"~(escription":"Falkenstein 1 virtual DC 14","location":{"id":1,"name":"fsn1","description":"Falkenstei)~"
       R"~(n DC Park 1","country":"DE","city":"Falkenstein","latitude":50.47612,"longitude":12.370071,"network_)~"
       R"~(zone":"eu-central"},"server_types":{"supported":[45,96,104],"available":[45,96,104]}},"image":{"id":)~"
       R"~(161547269,"status":"available","type":"system","name":")~";
  s += (i % 3 ? "ubuntu-24.04" : "debian-12");
  s += R"~(","description":"Ubuntu 24.04","image_size":0,"disk_size":5,"created":"2024-04-25T12:08:43Z","create)~"
       R"~(d_from":null,"bound_to":null,"os_flavor":"ubuntu","os_version":"24.04","rapid_deploy":true,"protecti)~"
       R"~(on":{"delete":false},"deprecated":"0001-01-01T00:00:00Z","deleted":"0001-01-01T00:00:00Z","labels":{)~"
       R"~(}},"protection":{"delete":false,"rebuild":false},"labels":)~";
  s += (i % 4 ? R"({"ManagedBy":"TARNWIG"})" : R"({"team":"web"})");
  s += R"~(,"volumes":null,"primary_disk_size":40,"placement_group":null})~";
  return s;
}

// n servers as `hcloud server list -o json` prints them.
inline std::string HcloudServerList(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += HcloudServer(i);
  }
  return out + "]\n";
}

// A fresh folder for FAKE_HCLOUD_FIXTURES: the project's fixture answers, with a server
// list of n servers (n < 0 keeps the fixture's own two).
inline std::filesystem::path MakeHcloudFixtures(const std::filesystem::path& sourceDir, int n) {
  namespace fs = std::filesystem;
  fs::path dir =
      fs::temp_directory_path() / ("tarnwig-bench-hcloud-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The fixture folder holds sub-folders (a tool version's own answers): copied whole.
  fs::copy(sourceDir / "tests/fixtures/hetzner", dir, fs::copy_options::recursive);
  if (n >= 0) std::ofstream(dir / "servers.json") << HcloudServerList(n);
  return dir;
}

// Puts the fake tools of tests/fakes first on PATH.
inline void UseFakeTools(const std::filesystem::path& sourceDir) {
  std::string path = (sourceDir / "tests/fakes").string();
  if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace tarnwig::bench
