#include "devicesim/host_server.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "devicesim/package_zip.h"

namespace devicesim {
namespace {

using asio::ip::tcp;

// A deliberately tiny ADB host-protocol client, independent of the installer's.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void request(const std::string& text) {
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", text.size());
    send(length + text);
  }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

  std::string read(std::size_t n) {
    std::string data(n, '\0');
    std::error_code ec;
    const std::size_t got = asio::read(socket_, asio::buffer(data), ec);
    data.resize(got);
    return data;
  }
  // "OKAY" or "FAIL" followed by its message.
  std::string status() {
    std::string s = read(4);
    if (s == "FAIL") s += ":" + prefixed();
    return s;
  }
  std::string prefixed() { return read(std::stoul(read(4), nullptr, 16)); }
  std::string rest() {
    std::string all;
    for (std::string chunk; !(chunk = read(4096)).empty();) all += chunk;
    return all;
  }
  std::string transport(const std::string& serial) {
    request("host:transport:" + serial);
    return status();
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
};

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::uint32_t le32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

struct Packet {
  int id;
  std::string data;
  bool operator==(const Packet&) const = default;
};

std::vector<Packet> packets(const std::string& stream) {
  std::vector<Packet> out;
  for (std::size_t at = 0; at + 5 <= stream.size();) {
    const std::uint32_t n = le32_at(stream, at + 1);
    out.push_back({stream[at], stream.substr(at + 5, n)});
    at += 5 + n;
  }
  return out;
}

Scenario two_devices() {
  Scenario s;
  s.devices[0].serial = "VLM4330A0001";
  DeviceSpec locked;
  locked.serial = "LOCKED01";
  locked.state = "unauthorized";
  s.devices.push_back(locked);
  return s;
}

TEST(HostServer, AnswersVersionAndDeviceList) {
  Simulator sim(two_devices());
  HostServer server(sim);
  ASSERT_NE(server.port(), 0) << server.error();
  RawClient version(server.port());
  version.request("host:version");
  EXPECT_EQ(version.rest(), "OKAY00040029");
  RawClient devices(server.port());
  devices.request("host:devices");
  EXPECT_EQ(devices.status(), "OKAY");
  EXPECT_EQ(devices.prefixed(), "VLM4330A0001\tdevice\nLOCKED01\tunauthorized\n");
  RawClient features(server.port());
  EXPECT_EQ(features.transport("VLM4330A0001"), "OKAY");
  features.request("host:features");
  EXPECT_EQ(features.status(), "OKAY");
  EXPECT_EQ(features.prefixed(), "shell_v2,cmd,stat_v2");
}

// Displays that share a serial: the long lists give each its hub port and transport id, the id
// reaches each one, and the serial alone is refused as ambiguous.
TEST(HostServer, TellsApartDisplaysSharingASerialByTransportId) {
  Scenario twins;
  twins.devices[0].serial = "TWIN";
  twins.devices.push_back(twins.devices[0]);
  Simulator sim(twins);
  HostServer server(sim);
  ASSERT_NE(server.port(), 0) << server.error();
  const std::string listed =
      "TWIN                   device usb:1-1 product:BDL4330QL_00 model:BDL4330QL_00 "
      "device:rk3566 transport_id:1\n"
      "TWIN                   device usb:1-2 product:BDL4330QL_00 model:BDL4330QL_00 "
      "device:rk3566 transport_id:2\n";
  for (const char* request : {"host:devices-l", "host:track-devices-l"}) {
    RawClient list(server.port());
    list.request(request);
    EXPECT_EQ(list.status(), "OKAY") << request;
    EXPECT_EQ(list.prefixed(), listed) << request;
  }
  for (const int id : {1, 2}) {
    RawClient client(server.port());
    client.request("host:transport-id:" + std::to_string(id));
    ASSERT_EQ(client.status(), "OKAY");
    client.request("host:get-devpath");
    EXPECT_EQ(client.status(), "OKAY");
    EXPECT_EQ(client.prefixed(), "usb:1-" + std::to_string(id));
  }
  RawClient by_serial(server.port());
  EXPECT_EQ(by_serial.transport("TWIN"), "FAIL:more than one device");
  RawClient unknown(server.port());
  unknown.request("host:transport-id:3");
  EXPECT_EQ(unknown.status(), "FAIL:no device with transport id '3'");
}

// Displays on hubs: those whose links name one bus hang off one hub, which takes a root port of
// its own, and the port paths say so; a display without a bus keeps a root port.
TEST(HostServer, ListsDisplaysOnHubsAtPortPathsThatSayTheirHub) {
  Scenario site;
  site.devices.clear();
  const char* buses[] = {"a", "b", "", "a", "b", "a"};
  for (std::size_t i = 0; i < std::size(buses); ++i) {
    DeviceSpec spec;
    spec.serial = "VLM" + std::to_string(i);
    if (*buses[i] != '\0') spec.link = LinkSpec{std::string("hubs-test-") + buses[i]};
    site.devices.push_back(spec);
  }
  Simulator sim(site);
  HostServer server(sim);
  ASSERT_NE(server.port(), 0) << server.error();
  RawClient list(server.port());
  list.request("host:devices-l");
  EXPECT_EQ(list.status(), "OKAY");
  std::vector<std::string> ports;
  std::istringstream lines(list.prefixed());
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" usb:");
    ports.push_back(line.substr(at + 5, line.find(' ', at + 1) - at - 5));
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"1-1.1", "1-2.1", "1-3", "1-1.2", "1-2.2", "1-1.3"}));
  RawClient devpath(server.port());
  ASSERT_EQ(devpath.transport("VLM4"), "OKAY");
  devpath.request("host:get-devpath");
  ASSERT_EQ(devpath.status(), "OKAY");
  EXPECT_EQ(devpath.prefixed(), "usb:1-2.2");
}

TEST(HostServer, RefusesAsTheRealServerDoes) {
  Simulator sim(two_devices());
  HostServer server(sim);
  struct Case {
    std::vector<std::string> requests;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"host:transport:NOPE"}, "FAIL:device 'NOPE' not found"},
      {{"host:transport:LOCKED01"},
       "FAIL:device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\nTry 'adb "
       "kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your "
       "device."},
      {{"host:transport-any"}, "FAIL:more than one device/emulator"},
      {{"host:frobnicate"}, "FAIL:closed"},
      {{"host:transport:VLM4330A0001", "frobnicate:"}, "FAIL:closed"},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    std::string answer;
    for (const auto& r : c.requests) {
      client.request(r);
      answer = client.status();
    }
    EXPECT_EQ(answer, c.answer) << c.requests.back();
  }
  sim.unplug("VLM4330A0001");
  sim.unplug("LOCKED01");
  RawClient none(server.port());
  none.request("host:transport-any");
  EXPECT_EQ(none.status(), "FAIL:no devices/emulators found");
}

TEST(HostServer, ShellV2SeparatesStreamsAndReportsTheExitStatus) {
  Simulator sim;
  HostServer server(sim);
  RawClient client(server.port());
  ASSERT_EQ(client.transport("VLM4330A0001"), "OKAY");
  client.request("shell,v2,TERM=xterm-256color,raw:getprop ro.serialno; nosuch");
  EXPECT_EQ(client.status(), "OKAY");
  EXPECT_EQ(packets(client.rest()),
            (std::vector<Packet>{{1, "VLM4330A0001\n"},
                                 {2, "/system/bin/sh: nosuch: inaccessible or not found\n"},
                                 {3, std::string(1, '\x7f')}}));
  EXPECT_EQ(sim.requests().back(), "shell,v2,TERM=xterm-256color,raw:getprop ro.serialno; nosuch");
}

TEST(HostServer, LegacyShellMergesStreams) {
  Scenario old;
  old.devices[0].features = "";
  Simulator sim(old);
  HostServer server(sim);
  RawClient legacy(server.port());
  legacy.transport("VLM4330A0001");
  legacy.request("shell:getprop ro.product.brand;nosuch");
  EXPECT_EQ(legacy.rest(), "OKAYrockchip\n/system/bin/sh: nosuch: inaccessible or not found\n");
  // A device without the version-2 shell does not know its service.
  RawClient v2(server.port());
  v2.transport("VLM4330A0001");
  v2.request("shell,v2,raw:getprop ro.serialno");
  EXPECT_EQ(v2.status(), "FAIL:closed");
}

TEST(HostServer, SyncStoresPushedFiles) {
  Simulator sim;
  HostServer server(sim);
  RawClient client(server.port());
  client.transport("VLM4330A0001");
  client.request("sync:");
  ASSERT_EQ(client.status(), "OKAY");
  const std::string path = "/sdcard/Android/media/io.velmora.epaper/boot.jpg";
  const std::string spec = path + ",0777";
  const std::string part1(65535, 'a'), part2 = "tail";
  client.send("SEND" + le32(spec.size()) + spec + "DATA" + le32(part1.size()) + part1 + "DATA" +
              le32(part2.size()) + part2 + "DONE" + le32(1700000000));
  EXPECT_EQ(client.read(8), "OKAY" + le32(0));
  auto file = sim.device().file(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, part1 + part2);
  EXPECT_EQ(file->mode, 0777u);
  EXPECT_EQ(file->mtime, 1700000000u);

  client.send("STAT" + le32(path.size()) + path);
  EXPECT_EQ(client.read(16), "STAT" + le32(0100777) + le32(65539) + le32(1700000000));
  const std::string missing = "/sdcard/none";
  client.send("STA2" + le32(missing.size()) + missing);
  const std::string sta2 = client.read(72);
  EXPECT_EQ(sta2.substr(0, 8), "STA2" + le32(2));

  const std::string denied = "/system/boot.jpg,0644";
  client.send("SEND" + le32(denied.size()) + denied + "DATA" + le32(1) + "x" + "DONE" + le32(0));
  EXPECT_EQ(client.read(4), "FAIL");
  EXPECT_EQ(client.read(le32_at(client.read(4), 0)), "couldn't create file: Permission denied");
  client.send("QUIT" + le32(0));
  EXPECT_EQ(client.rest(), "");
}

TEST(HostServer, StreamedInstallReadsExactlyTheAnnouncedBytes) {
  Simulator sim;
  HostServer server(sim);
  const std::string apk = R"({"package":"io.velmora.epaper","version_name":"2.2.0"})";
  RawClient client(server.port());
  client.transport("VLM4330A0001");
  client.request("exec:cmd package 'install' -S " + std::to_string(apk.size()));
  ASSERT_EQ(client.status(), "OKAY");
  client.send(apk);
  EXPECT_EQ(client.rest(), "Success\n");
  EXPECT_EQ(sim.device().package("io.velmora.epaper")->version_name, "2.2.0");
}

TEST(HostServer, InjectsFaults) {
  Scenario s;
  s.faults.fail.push_back({"host:features", "no features today", 1});
  s.faults.drop.push_back({"shell,v2", 10, 0});
  s.faults.sync_fail = "No space left on device";
  Simulator sim(s);
  HostServer server(sim);

  RawClient fail(server.port());
  fail.transport("VLM4330A0001");
  fail.request("host:features");
  EXPECT_EQ(fail.status(), "FAIL:no features today");
  RawClient again(server.port());  // only the first time
  again.transport("VLM4330A0001");
  again.request("host:features");
  EXPECT_EQ(again.status(), "OKAY");

  RawClient drop(server.port());
  drop.transport("VLM4330A0001");
  drop.request("shell,v2,raw:getprop ro.serialno");
  EXPECT_EQ(drop.rest(), std::string("OKAY\x01", 5) + le32(13).substr(0, 4) + std::string("V"));

  RawClient sync(server.port());
  sync.transport("VLM4330A0001");
  sync.request("sync:");
  sync.status();
  const std::string spec = "/sdcard/a,0644";
  sync.send("SEND" + le32(spec.size()) + spec + "DATA" + le32(1) + "x" + "DONE" + le32(0));
  EXPECT_EQ(sync.read(8), "FAIL" + le32(23));
  EXPECT_EQ(sync.read(23), "No space left on device");

  Faults bad;
  bad.bad_shell_channel = true;
  bad.install_reply = "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]";
  sim.set_faults(bad);
  RawClient shell(server.port());
  shell.transport("VLM4330A0001");
  shell.request("shell,v2,raw:true");
  shell.status();
  EXPECT_EQ(packets(shell.rest()), (std::vector<Packet>{{7, "?"}, {3, std::string(1, '\0')}}));
  RawClient install(server.port());
  install.transport("VLM4330A0001");
  install.request("exec:cmd package 'install' -S 2");
  install.status();
  install.send("{}");
  EXPECT_EQ(install.rest(), "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]");
}

TEST(HostServer, ShellWithoutCommandRunsInputLines) {
  Simulator sim;
  HostServer server(sim);
  RawClient raw(server.port());
  raw.transport("VLM4330A0001");
  raw.request("shell,v2,raw:");
  ASSERT_EQ(raw.status(), "OKAY");
  const std::string input = "getprop ro.product.brand\nnosuch\n";
  raw.send(std::string(1, '\0') + le32(input.size()) + input + std::string(1, '\x04') + le32(0));
  EXPECT_EQ(packets(raw.rest()),
            (std::vector<Packet>{{1, "rockchip\n"},
                                 {2, "/system/bin/sh: nosuch: inaccessible or not found\n"},
                                 {3, std::string(1, '\x7f')}}));

  RawClient pty(server.port());
  pty.transport("VLM4330A0001");
  pty.request("shell:");
  ASSERT_EQ(pty.status(), "OKAY");
  pty.send(
      "getprop ro.build.version.releasX\x7f"
      "e\rexit\r");
  EXPECT_EQ(pty.rest(),
            "epaper:/ $ getprop ro.build.version.releasX\b \be\r\n11\r\nepaper:/ $ exit\r\n");
}

// Debian's own adb client must take the simulator for a running server.
TEST(HostServer, DebiansAdbClientWorksAgainstIt) {
  if (std::system("adb version > /dev/null 2>&1") != 0) GTEST_SKIP() << "adb is not installed";
  Simulator sim;
  HostServer server(sim);
  const auto dir =
      std::filesystem::temp_directory_path() / ("devicesim-adb-" + std::to_string(server.port()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "hello.txt") << "hello device\n";
  const std::string adb = "adb -P " + std::to_string(server.port()) + " ";
  const std::string out = (dir / "out.txt").string();
  const std::string command = adb + "start-server && " + adb + "shell getprop ro.product.model > " +
                              out + " && " + adb + "push " + (dir / "hello.txt").string() +
                              " /data/local/tmp/hello.txt >> " + out + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str().substr(0, text.str().find('\n')), "BDL4330QL/00");
  auto pushed = sim.device().file("/data/local/tmp/hello.txt");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->bytes, "hello device\n");
  std::filesystem::remove_all(dir);
}

// The link model through the host protocol: a pushed 2 MiB package passes one shared cable at
// its rate, keeps only its head, and installs from its ZIP descriptor after the install time.
TEST(HostServer, LinkModelPacesPushesAndInstalls) {
  Scenario scenario;
  scenario.devices.resize(2);
  scenario.devices[1].serial = "VLM4330A0002";
  for (DeviceSpec& spec : scenario.devices)
    spec.link = LinkSpec{"test-hub", 8u << 20, 250};  // 8 MiB/s shared, 250 ms per MiB
  Simulator sim(scenario);
  HostServer server(sim);
  const auto file = std::filesystem::temp_directory_path() /
                    ("devicesim-link-" + std::to_string(server.port()) + ".apk");
  ASSERT_FALSE(write_package_zip(file, R"({"package": "io.velmora.big"})", 2 << 20, 1));
  std::ifstream in(file, std::ios::binary);
  const std::string apk((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(file);

  const std::string path = "/data/local/tmp/big.apk";
  auto push = [&](const std::string& serial) {
    RawClient client(server.port());
    client.transport(serial);
    client.request("sync:");
    EXPECT_EQ(client.status(), "OKAY");
    const std::string spec = path + ",0644";
    std::string message = "SEND" + le32(spec.size()) + spec;
    for (std::size_t at = 0; at < apk.size(); at += 65536) {
      const std::string piece = apk.substr(at, 65536);
      message += "DATA" + le32(piece.size()) + piece;
    }
    client.send(message + "DONE" + le32(1700000000));
    EXPECT_EQ(client.read(8), "OKAY" + le32(0));
  };
  // Both displays push at once over one 8 MiB/s bus: 4 MiB take at least half a second.
  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { push("VLM4330A0002"); });
  push("VLM4330A0001");
  other.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  auto stored = sim.device(0).file(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), apk.size());
  EXPECT_LE(stored->bytes.size(), (1u << 20) + 65536);
  RawClient stat(server.port());
  stat.transport("VLM4330A0001");
  stat.request("sync:");
  EXPECT_EQ(stat.status(), "OKAY");
  stat.send("STAT" + le32(path.size()) + path);
  EXPECT_EQ(stat.read(16).substr(8, 4), le32(apk.size()));

  const auto install_start = std::chrono::steady_clock::now();
  RawClient install(server.port());
  install.transport("VLM4330A0001");
  install.request("shell:pm install -r " + path);
  EXPECT_EQ(install.rest(), "OKAYSuccess\n");
  EXPECT_GE(std::chrono::steady_clock::now() - install_start, std::chrono::milliseconds(500));
  EXPECT_TRUE(sim.device(0).package("io.velmora.big"));
}

}  // namespace
}  // namespace devicesim
