#include "terminal/Interpreter.h"

#include <utility>

namespace marlin {

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kHt = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kEsc = 0x1B;

// ESC = sends row and column as bytes offset by a blank, so 0x20 0x20 is the top left cell.
constexpr std::int32_t kAddressOffset = 0x20;

constexpr Colour kRed = 0x000000FF;
constexpr Colour kPaleGreen = 0x00C0DCC0;
constexpr Colour kYellow = 0x0000FFFF;
constexpr Colour kBlue = 0x00FF0000;
constexpr Colour kPurple = 0x00800080;
constexpr Colour kBrightGreen = 0x0000FF00;
constexpr Colour kSilver = 0x00C0C0C0;
constexpr Colour kFuchsia = 0x00FF00FF;

// The target's eight colours for codes 30..37 (text) and 40..47 (background). They are not
// the usual ANSI set: 2 and 6 are two greens, and 7 is silver as text but white as paper.
constexpr Colour kTextColours[] = {kBlack, kRed,    kPaleGreen,   kYellow,
                                   kBlue,  kPurple, kBrightGreen, kSilver};
constexpr Colour kPaperColours[] = {kBlack, kRed,    kPaleGreen,   kYellow,
                                    kBlue,  kPurple, kBrightGreen, kWhite};

constexpr std::uint32_t kAttrReset = 0;
constexpr std::uint32_t kAttrBold = 1;
constexpr std::uint32_t kAttrInverse = 7;
constexpr std::uint32_t kAttrNotBold = 22;
constexpr std::uint32_t kAttrFirstText = 30;
constexpr std::uint32_t kAttrFirstPaper = 40;
constexpr std::uint32_t kColourCount = 8;

constexpr bool IsDigit(std::uint8_t b) {
  return b >= '0' && b <= '9';
}

}  // namespace

Interpreter::Interpreter(ScreenGrid& grid, std::function<void()> beep)
    : grid_(grid), beep_(std::move(beep)) {}

void Interpreter::HandleControl(std::uint8_t b) {
  switch (b) {
    case kBel:
      if (beep_) beep_();
      break;
    case kBs:
      grid_.Backspace();
      break;
    case kHt:
      grid_.Tab();
      break;
    case kLf:
      grid_.LineFeed();
      break;
    case kCr:
      grid_.CarriageReturn();
      break;
    case kEsc:
      state_ = State::kEscape;
      break;
    default:
      break;
  }
}

void Interpreter::Continue(std::uint8_t b) {
  switch (state_) {
    case State::kTopLevel:
      break;
    case State::kEscape:
      state_ = State::kTopLevel;
      HandleEscape(b);
      break;
    case State::kAddressRow:
      addressRow_ = b;
      state_ = State::kAddressCol;
      break;
    case State::kAddressCol:
      state_ = State::kTopLevel;
      grid_.MoveCursor(static_cast<std::int32_t>(b) - kAddressOffset, addressRow_ - kAddressOffset);
      break;
    case State::kFirstNumber:
      if (IsDigit(b)) {
        first_ = first_ * 10u + static_cast<std::uint32_t>(b - '0');
      } else if (b == ';') {
        state_ = State::kSecondNumber;
      } else {
        HandleFinal(b);
      }
      break;
    case State::kSecondNumber:
      if (IsDigit(b)) {
        second_ = second_ * 10u + static_cast<std::uint32_t>(b - '0');
      } else {
        HandleFinal(b);
      }
      break;
  }
}

void Interpreter::HandleEscape(std::uint8_t b) {
  switch (b) {
    case '(':
      grid_.CurFg = kBlack;
      break;
    case ')':
      grid_.CurFg = kBlue;
      break;
    case '=':
      state_ = State::kAddressRow;
      break;
    case 'E':
      grid_.InsertLine();
      break;
    case 'R':
      grid_.DeleteLine();
      break;
    case 'T':
      grid_.ClearToEndOfLine();
      break;
    case 'Z':
      grid_.MoveCursor(0, 0);
      grid_.ResetAttributes();
      grid_.ClearToEndOfScreen();
      break;
    case '[':
      first_ = 0;
      second_ = 0;
      state_ = State::kFirstNumber;
      break;
    case 'c':
      grid_.ClearScreen();
      break;
    default:
      // Unknown escape bytes are used up, whatever they are (a CR or a second ESC too).
      break;
  }
}

// The byte that ends a bracket sequence: the first that is not a digit after the parameters
// (a second semicolon ends it too, without an entry).
void Interpreter::HandleFinal(std::uint8_t b) {
  state_ = State::kTopLevel;
  const auto p1 = static_cast<std::int32_t>(first_);
  const auto p2 = static_cast<std::int32_t>(second_);
  switch (b) {
    case 'H':
      grid_.MoveCursor(p2, p1);
      break;
    case 'J':
      grid_.ClearScreen();
      break;
    case 'K':
      grid_.ClearToEndOfLine();
      break;
    case 'L':
      grid_.InsertLine();
      break;
    case 'M':
      grid_.DeleteLine();
      break;
    case 'f':
      grid_.MoveCursor(0, 0);
      break;
    case 'm':
      ApplyAttributeCode(p1);
      break;
    default:
      // The sequence ends here; whatever follows arrives as ordinary bytes.
      break;
  }
}

void Interpreter::ApplyAttributeCode(std::int32_t code) {
  // Compared unsigned, so a negative code is simply one more code without an entry.
  const auto unsignedCode = static_cast<std::uint32_t>(code);
  if (unsignedCode >= kAttrFirstText && unsignedCode < kAttrFirstText + kColourCount) {
    grid_.CurFg = kTextColours[unsignedCode - kAttrFirstText];
    return;
  }
  if (unsignedCode >= kAttrFirstPaper && unsignedCode < kAttrFirstPaper + kColourCount) {
    grid_.CurBg = kPaperColours[unsignedCode - kAttrFirstPaper];
    return;
  }
  switch (unsignedCode) {
    case kAttrReset:
      grid_.ResetAttributes();
      break;
    case kAttrBold:
      grid_.CurStyle |= kStyleBold;
      break;
    case kAttrInverse:
      // The target shows "inverse" as fuchsia text; the colours are not swapped.
      grid_.CurFg = kFuchsia;
      break;
    case kAttrNotBold:
      grid_.CurStyle &= ~kStyleBold;
      break;
    default:
      break;
  }
}

}  // namespace marlin
