// The Ezycom configuration: EZY and TASK, CONFIG.EZY (or CONFIG.<node>) and
// CONSTANT.EZY, read once at program start into two images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bbs {

constexpr std::size_t kConfigSize = 6144;
constexpr std::size_t kConstantSize = 1609;

struct EzycomState {
  std::string EzyPath;
  uint8_t EzyNode = 1;
  bool EzycomLoaded = false;
  std::array<uint8_t, kConfigSize> BbsConfig{};
  std::array<uint8_t, kConstantSize> BbsConstants{};
  bool DirectVideo = true;
  bool SnowCheck = false;
  std::string OnlinePath;  // String[60]; may be replaced in DORINFO mode
};

extern EzycomState E;

// Program start, before InitSession. Console messages go through
// core::ConsoleWrite. A short or unreadable file raises a run-time error.
void LoadEzycom(const std::vector<std::string>& args);
std::string ConfigFileName(const std::string& base);

// Fields of the images.
uint8_t MsgCheckSeconds();
std::string BbsSysopName();
std::string BbsSysopAlias();
std::string BbsLocation();
uint16_t PageStart(int day);
uint16_t PageEnd(int day);
uint16_t PageHoursOn();

}  // namespace bbs
