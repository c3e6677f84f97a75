// A station's --serve: its read-only web server, fed by the fleet's live state, for as long as the
// station runs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fleet/fleet.h"
#include "serve/server.h"
#include "serve/station_view.h"

namespace velmora::app {

// The server's view of a station: each display of fleet::Fleet::live as the page shows it. The
// server listens before the fleet exists, so the fleet is attached once it does; until then, and
// once it is detached, the station shows no display.
class FleetStationView final : public serve::StationView {
 public:
  explicit FleetStationView(std::string record_file) : record_file_(std::move(record_file)) {}
  serve::StationSnapshot snapshot() const override;

  // Shows `fleet` (nullptr: none) from now on; returns once no snapshot reads the one before.
  void attach(const fleet::Fleet* fleet);

  // Attaches a fleet for its own lifetime.
  class Attached {
   public:
    Attached(FleetStationView& view, const fleet::Fleet& fleet) : view_(view) {
      view_.attach(&fleet);
    }
    ~Attached() { view_.attach(nullptr); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

   private:
    FleetStationView& view_;
  };

 private:
  const std::string record_file_;
  mutable std::mutex mutex_;  // held while a snapshot reads the fleet
  const fleet::Fleet* fleet_ = nullptr;
};

// One display of the station as the page shows it: running with its row's task and transfer, or
// its end with the reason and support log.
serve::DisplayState display_state(const fleet::LiveDisplay& display);

// Starts the server of `config` over `view`. Returns nullptr when no config is given;
// kUsageStatus after naming the address on standard error when it cannot listen there (a port in
// use).
tl::expected<std::unique_ptr<serve::Server>, int> start_station_server(
    const std::optional<serve::ServeConfig>& config, const serve::StationView& view);

// Says on standard output where `server` (may be null: nothing said) serves the station.
void print_serving(const serve::Server* server, const std::optional<serve::ServeConfig>& config);

}  // namespace velmora::app
