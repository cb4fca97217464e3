#pragma once

#include "vodazedad/shell/command_line.h"

#include <cstdint>

namespace vz::app {

// The screens of the main window.
namespace screen {
inline constexpr int Main = 301;
inline constexpr int Scan = 302;
inline constexpr int Schedule = 303;
inline constexpr int Quarantine = 304;
inline constexpr int Logs = 305;
inline constexpr int Preferences = 306;
inline constexpr int Scanning = 307;
inline constexpr int Report = 308;
} // namespace screen

// Commands of the menus and of the Scan screen's links.
namespace command {
// The Scan menu.
inline constexpr std::uint32_t ScanComputer = 32779;
inline constexpr std::uint32_t ScanMemory = 32782;
inline constexpr std::uint32_t ScanSystemAreas = 1080;
inline constexpr std::uint32_t ScanHardDrives = 1081;
inline constexpr std::uint32_t ScanRemovables = 32776;
inline constexpr std::uint32_t ScanCDs = 32777;
inline constexpr std::uint32_t ScanFolders = 32778;
// The Scan screen's link commands.
inline constexpr std::uint32_t LinkScanComputer = 1075;
inline constexpr std::uint32_t LinkRemovables = 1076;
inline constexpr std::uint32_t LinkCDs = 1077;
inline constexpr std::uint32_t LinkFolders = 1078;
inline constexpr std::uint32_t LinkMemory = 1079;
inline constexpr std::uint32_t LinkSystemAreas = 1080;
inline constexpr std::uint32_t LinkHardDrives = 1081;
inline constexpr std::uint32_t FirstLanguage = 4000;
inline constexpr std::uint32_t LastLanguage = 4029;
inline constexpr std::uint32_t FirstSkin = 4100;
inline constexpr std::uint32_t LastSkin = 4107;
} // namespace command

} // namespace vz::app
