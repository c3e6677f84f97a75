#include "app/station_server.h"

#include <algorithm>
#include <chrono>

#include "error/exit_status.h"
#include "platform/console.h"

namespace velmora::app {
namespace {

using platform::Stream;

// The percent of the row's transfer under way; absent when none runs or its total is unknown.
std::optional<int> transfer_percent(const term::DeviceRow& row) {
  if (!row.transfer_done || !row.transfer_total || *row.transfer_total == 0) return std::nullopt;
  const std::uint64_t done = std::min(*row.transfer_done, *row.transfer_total);
  return static_cast<int>(done * 100 / *row.transfer_total);
}

}  // namespace

serve::DisplayState display_state(const fleet::LiveDisplay& display) {
  const fleet::DisplayEnd& end = display.end;
  serve::DisplayState state{
      .serial = end.serial,
      .port = end.port.value_or(""),
      .model = end.model,
      .elapsed_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(display.elapsed).count())};
  if (display.running) {
    if (display.row) {
      state.task = display.row->task;
      state.percent = transfer_percent(*display.row);
    }
    return state;
  }
  state.task = end.task;
  state.end = end.outcome();
  state.reason = end.reason;
  state.support_log = end.support_log;
  return state;
}

serve::StationSnapshot FleetStationView::snapshot() const {
  serve::StationSnapshot snapshot{.record_file = record_file_};
  std::lock_guard lock(mutex_);
  if (fleet_ == nullptr) return snapshot;
  for (const fleet::LiveDisplay& display : fleet_->live()) {
    snapshot.displays.push_back(display_state(display));
  }
  return snapshot;
}

void FleetStationView::attach(const fleet::Fleet* fleet) {
  std::lock_guard lock(mutex_);
  fleet_ = fleet;
}

tl::expected<std::unique_ptr<serve::Server>, int> start_station_server(
    const std::optional<serve::ServeConfig>& config, const serve::StationView& view) {
  if (!config) return std::unique_ptr<serve::Server>();
  auto server = serve::Server::start(*config, view);
  if (!server) {
    platform::write(Stream::Err, "velmora-installer: " + server.error().message() + "\n");
    return tl::unexpected(kUsageStatus);
  }
  return std::move(*server);
}

void print_serving(const serve::Server* server, const std::optional<serve::ServeConfig>& config) {
  if (server == nullptr || !config) return;
  platform::write(Stream::Out, "Serving the station read-only at http://" +
                                   serve::address_text(config->address, server->port()) + "/\n\n");
}

}  // namespace velmora::app
