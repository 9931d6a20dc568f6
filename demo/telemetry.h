#pragma once
// Simulated telemetry of one device: a reading per call, drifting smoothly, as nested JSON, with
// the fields a client has set.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tessivane::demo {

class TelemetrySimulator {
 public:
  TelemetrySimulator(std::string uuid, std::uint32_t seed);

  // The next reading, stamped with the given time; its counter starts at 1.
  std::string Next(std::chrono::system_clock::time_point now);

  // Every later reading carries the field with this JSON value, in place of a simulated one of
  // the same name or after them.
  void Set(const std::string& field, std::string jsonValue);
  std::vector<std::string> SetFieldNames() const;

 private:
  double Drift(double value, double step, double low, double high);

  std::string uuid_;
  std::mt19937 random_;
  std::uint64_t counter_ = 0;
  double temperature_ = 23.5;
  double humidity_ = 45.0;
  double battery_ = 96.0;
  double latitude_ = 30.2741;
  double longitude_ = 120.1551;
  std::vector<std::pair<std::string, std::string>> setFields_;  // in the order first set
};

// "2026-12-14T06:52:31.123Z"
std::string FormatUtcTime(std::chrono::system_clock::time_point time);

}  // namespace tessivane::demo
