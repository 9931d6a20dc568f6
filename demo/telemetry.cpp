/*
 * Produces simulated readings as JSON text. Next advances the counter, lets the measurements drift
 * from their last values, derives the flags and assembles an ordered list of members, each value
 * already being JSON. Fields stored by Set are then laid over that list, so they change the output
 * but not the simulated state beneath it. Put serves both the stored fields and the overlay.
 */
#include "demo/telemetry.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/json_string.h"

namespace tessivane::demo {
namespace {

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

using Members = std::vector<std::pair<std::string, std::string>>;

// Replaces the member of that name, or adds it at the end.
void Put(Members& members, const std::string& field, std::string value) {
  // A replaced member keeps its place, so setting a field again does not change the order of the
  // output.
  auto same = std::find_if(members.begin(), members.end(),
                           [&](const auto& member) { return member.first == field; });
  if (same != members.end())
    same->second = std::move(value);
  else
    members.emplace_back(field, std::move(value));
}

}  // namespace

TelemetrySimulator::TelemetrySimulator(std::string uuid, std::uint32_t seed)
    : uuid_(std::move(uuid)), random_(seed) {}

// Takes a random step of at most the given size and stops at the limits. Each call draws from the
// shared generator, so adding or reordering calls changes the readings that a seed gives.
double TelemetrySimulator::Drift(double value, double step, double low, double high) {
  std::uniform_real_distribution<double> change(-step, step);
  return std::clamp(value + change(random_), low, high);
}

std::string TelemetrySimulator::Next(std::chrono::system_clock::time_point now) {
  ++counter_;
  temperature_ = Drift(temperature_, 0.3, -20.0, 60.0);
  humidity_ = Drift(humidity_, 0.8, 0.0, 100.0);
  // The battery runs down and recharges from 20 %, so every status flag shows both values.
  bool charging = battery_ < 20.0 || (battery_ < 95.0 && counter_ % 400 >= 300);
  // The charging flag was decided from the level before this change. A charging reading adds as
  // much as ten others drain; the first reading goes from 96 to 95.95.
  battery_ = std::clamp(battery_ + (charging ? 0.5 : -0.05), 0.0, 100.0);
  latitude_ = Drift(latitude_, 0.0002, -90.0, 90.0);
  longitude_ = Drift(longitude_, 0.0002, -180.0, 180.0);
  // Open for counters 25 to 29 of each 30, closed again at 30.
  bool doorOpen = counter_ % 30 >= 25;
  bool alarm = temperature_ > 35.0 || humidity_ > 85.0;

  Members members = {
      {"uuid", JsonString(uuid_)},
      {"counter", std::to_string(counter_)},
      {"timestamp", JsonString(FormatUtcTime(now))},
      {"temperature", "{\"value\":" + Fixed(temperature_, 2) + ",\"unit\":\"°C\"}"},
      {"humidity", "{\"value\":" + Fixed(humidity_, 1) + ",\"unit\":\"%\"}"},
      {"battery", "{\"level\":" + Fixed(battery_, 1) + ",\"voltage\":" +
                      Fixed(3.3 + battery_ * 0.009, 3) + ",\"charging\":" + Bool(charging) + "}"},
      {"position", "{\"latitude\":" + Fixed(latitude_, 6) +
                       ",\"longitude\":" + Fixed(longitude_, 6) +
                       ",\"altitude\":" + Fixed(12.0 + humidity_ / 100.0, 2) + "}"},
      {"status", "{\"online\":true,\"alarm\":" + Bool(alarm) + ",\"doorOpen\":" + Bool(doorOpen) +
                     ",\"lowBattery\":" + Bool(battery_ < 20.0) + "}"}};
  // Goes last so that set fields win. A set "temperature" replaces the whole object, while the
  // alarm flag still follows the simulated temperature.
  for (const auto& [field, value] : setFields_) Put(members, field, value);
  std::string json = "{";
  for (const auto& [field, value] : members) {
    // More than the opening brace means a member has been written, so a comma is due.
    if (json.size() > 1) json += ',';
    // Only the name is quoted here. Values go in as they are, so Set must be given valid JSON,
    // with a string already in its quotes.
    json += JsonString(field) + ":" + value;
  }
  return json + "}";
}

void TelemetrySimulator::Set(const std::string& field, std::string jsonValue) {
  Put(setFields_, field, std::move(jsonValue));
}

std::vector<std::string> TelemetrySimulator::SetFieldNames() const {
  std::vector<std::string> names;
  for (const auto& [field, value] : setFields_) names.push_back(field);
  return names;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
  auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  // Built from whole seconds so that to_time_t has no fraction to round, which would put the
  // seconds out of step with the milliseconds. 1500 ms after the epoch gives second 1 and ".500".
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::seconds>(milliseconds)));
  std::tm utc{};
  // Fills the local struct instead of the static one that gmtime shares between callers.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(milliseconds.count() % 1000));
  return text;
}

}  // namespace tessivane::demo
