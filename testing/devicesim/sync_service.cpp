#include "devicesim/host_services.h"

#include <optional>

#include <vector>

#include "devicesim/package_zip.h"
#include "devicesim/wire.h"

namespace devicesim {
namespace {

using asio::awaitable;

constexpr std::size_t kSyncDataMax = 64 * 1024;
// A pushed ZIP archive beyond this size keeps only its head: enough for the descriptor entry of a
// simulated package, and many displays with realistic packages fit in memory.
constexpr std::size_t kZipHeadKept = 1 << 20;
// And its last bytes: the signing block and the central directory the installer reads there.
constexpr std::size_t kZipTailKept = 256 << 10;

awaitable<bool> sync_fail(HostConnection& connection, std::string_view message) {
  co_return co_await connection.write("FAIL" + le32(static_cast<std::uint32_t>(message.size())) +
                                      std::string(message));
}

awaitable<bool> sync_stat(HostConnection& connection, SimDevice& device, const std::string& id,
                          const std::string& path) {
  auto file = device.model().file(path);
  std::uint32_t mode = 0;
  if (file) mode = (file->directory ? 0040000u : 0100000u) | file->mode;
  const std::uint64_t size = file ? file->size() : 0;
  const std::uint32_t mtime = file ? file->mtime : 0;
  if (id == "STAT")
    co_return co_await connection.write("STAT" + le32(mode) +
                                        le32(static_cast<std::uint32_t>(size)) + le32(mtime));
  const std::uint32_t error = file ? 0 : 2;  // ENOENT
  co_return co_await connection.write(id + le32(error) + le64(file ? 0xfd00 : 0) +
                                      le64(file ? 4242 : 0) + le32(mode) + le32(file ? 1 : 0) +
                                      le32(file ? 2000 : 0) + le32(file ? 1015 : 0) + le64(size) +
                                      le64(mtime) + le64(mtime) + le64(mtime));
}

awaitable<bool> sync_list(HostConnection& connection, SimDevice& device, const std::string& path) {
  const std::string dir = normalise_path(path);
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  const DeviceState state = device.model().snapshot();
  for (const auto& [name, file] : state.files) {
    if (name.size() <= prefix.size() || name.rfind(prefix, 0) != 0 ||
        name.find('/', prefix.size()) != std::string::npos)
      continue;
    const std::string leaf = name.substr(prefix.size());
    const std::uint32_t mode = (file.directory ? 0040000u : 0100000u) | file.mode;
    if (!co_await connection.write(
            "DENT" + le32(mode) + le32(static_cast<std::uint32_t>(file.size())) + le32(file.mtime) +
            le32(static_cast<std::uint32_t>(leaf.size())) + leaf))
      co_return false;
  }
  co_return co_await connection.write("DONE" + le32(0) + le32(0) + le32(0) + le32(0));
}

awaitable<bool> sync_recv(HostConnection& connection, SimDevice& device, const std::string& path) {
  auto file = device.model().file(path);
  if (!file || file->directory)
    co_return co_await sync_fail(connection, file ? "Is a directory" : "No such file or directory");
  for (std::size_t at = 0; at < file->bytes.size(); at += kSyncDataMax) {
    const std::string piece = file->bytes.substr(at, kSyncDataMax);
    if (!co_await connection.write("DATA" + le32(static_cast<std::uint32_t>(piece.size())) + piece))
      co_return false;
  }
  co_return co_await connection.write("DONE" + le32(0));
}

awaitable<bool> sync_send(HostConnection& connection, SimDevice& device,
                          const std::string& path_and_mode) {
  const auto comma = path_and_mode.rfind(',');
  const std::string path = path_and_mode.substr(0, comma);
  std::uint32_t mode = 0644;
  if (comma != std::string::npos) {
    // Parsed like strtoul(text, nullptr, 0): "0777" is octal, "33188" decimal.
    const std::string text = path_and_mode.substr(comma + 1);
    try {
      mode = static_cast<std::uint32_t>(std::stoul(text, nullptr, 0)) & 0777;
    } catch (const std::exception&) {
      mode = 0;
    }
  }
  // Chunks are kept apart and joined once at the end: growing one buffer chunk by chunk
  // copies and faults in large packages several times over.
  std::vector<std::string> chunks;
  std::size_t total = 0;
  std::size_t dropped = 0;
  std::string dropped_chunk;
  std::string tail;
  std::uint32_t mtime = 0;
  std::string header(8, '\0');
  // A package's push is under way until DONE, ended before the answer so that a client's next
  // transfer never meets this one still counted.
  std::optional<TransferWatch> watch;
  if (path.ends_with(".apk")) watch.emplace(connection.simulator(), device);
  for (;;) {
    if (!co_await connection.read_into(header.data(), header.size())) co_return false;
    const std::string id = header.substr(0, 4);
    const std::uint32_t length = read_le32(header, 4);
    if (id == "DONE") {
      mtime = length;
      break;
    }
    if (id != "DATA") {
      co_await sync_fail(connection, "invalid data message '" + id + "'");
      co_return false;
    }
    if (length > kSyncDataMax) {
      co_await sync_fail(connection, "data too large");
      co_return false;
    }
    const bool keep = total < kZipHeadKept || chunks.empty() || !looks_like_zip(chunks.front());
    std::string& chunk = keep ? chunks.emplace_back(length, '\0') : dropped_chunk;
    if (!keep) chunk.resize(length);
    if (!co_await connection.read_into(chunk.data(), length)) co_return false;
    (keep ? total : dropped) += length;
    if (!keep) {
      tail += chunk;
      if (tail.size() > 2 * kZipTailKept) tail.erase(0, tail.size() - kZipTailKept);
    }
    co_await pass_link(device, length);
  }
  watch.reset();
  if (tail.size() > kZipTailKept) tail.erase(0, tail.size() - kZipTailKept);
  std::string data;
  data.reserve(total);
  for (const std::string& chunk : chunks) data += chunk;
  chunks.clear();
  if (auto message = connection.simulator().sync_fail())
    co_return co_await sync_fail(connection, *message);
  const std::string error = device.model().with_state([&](DeviceState& state) -> std::string {
    const std::string target = normalise_path(path);
    auto existing = state.files.find(target);
    if (existing != state.files.end() && existing->second.directory)
      return "couldn't create file: Is a directory";
    const auto slash = target.rfind('/');
    std::string reason;
    if (slash > 0 && !state.make_dirs(target.substr(0, slash), &reason))
      return "secure_mkdirs() failed: " + reason;
    if (!DeviceState::writable(target)) return "couldn't create file: Permission denied";
    state.files[target] = FileEntry{std::move(data), mode, false, mtime, dropped, std::move(tail)};
    return {};
  });
  if (!error.empty()) co_return co_await sync_fail(connection, error);
  co_return co_await connection.write("OKAY" + le32(0));
}

}  // namespace

awaitable<void> serve_sync(HostConnection& connection, SimDevice& device) {
  if (!co_await connection.okay()) co_return;
  for (;;) {
    auto header = co_await connection.read_exact(8);
    if (!header) co_return;
    const std::string id = header->substr(0, 4);
    const std::uint32_t length = read_le32(*header, 4);
    if (id == "QUIT") co_return;
    if (id != "STAT" && id != "STA2" && id != "LST2" && id != "LIST" && id != "RECV" &&
        id != "SEND") {
      co_await sync_fail(connection, "unknown sync request '" + id + "'");
      co_return;
    }
    if (length > kSyncPathMax) {
      co_await sync_fail(connection, "path too long");
      co_return;
    }
    auto path = co_await connection.read_exact(length);
    if (!path) co_return;
    bool ok = true;
    if (id == "SEND")
      ok = co_await sync_send(connection, device, *path);
    else if (id == "RECV")
      ok = co_await sync_recv(connection, device, *path);
    else if (id == "LIST")
      ok = co_await sync_list(connection, device, *path);
    else
      ok = co_await sync_stat(connection, device, id, *path);
    if (!ok) co_return;
  }
}

}  // namespace devicesim
