#pragma once

#include <cstdint>

namespace marlin {

// The target's screen is this many columns by this many rows.
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// Colours are 0x00BBGGRR: red in the low byte, as the target's colour codes are defined.
using Colour = std::uint32_t;
// Font style bits in the platform font's order; only bold is ever set by the target.
using StyleSet = std::uint32_t;
inline constexpr StyleSet kStyleBold = 1u << 0;
inline constexpr StyleSet kStyleItalic = 1u << 1;
inline constexpr StyleSet kStyleUnderline = 1u << 2;
inline constexpr StyleSet kStyleStrikeOut = 1u << 3;

inline constexpr Colour kBlack = 0x00000000;
inline constexpr Colour kWhite = 0x00FFFFFF;

struct ScreenCell {
  std::uint8_t Ch;  // 0 marks an empty cell, drawn as background only
  StyleSet Style;
  Colour Fg;
  Colour Bg;
  bool Dirty;  // the next frame must redraw this cell

  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

inline constexpr ScreenCell BlankCell{0, 0, kBlack, kWhite, true};

}  // namespace marlin
