#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transfer/Xmodem.h"
#include "transfer/ZmodemFrame.h"

// ZMODEM both ways, as state machines of the same shape as the XMODEM ones: bytes in by
// Take, time-outs by Tick on a clock handed in, the line and the files behind interfaces.
// The sender streams 1024-byte subpackets and asks for an acknowledgement every few of
// them, so it never has more than a window of data on the line that a ZRPOS could void.
namespace marlin::zmodem {

using Clock = xmodem::Clock;
using xmodem::Outcome;

// Data on the line not yet acknowledged: enough to keep a line of any common rate busy
// while an acknowledgement travels back, small enough that a receiver looking for the
// header after its ZRPOS skips it without giving up.
inline constexpr std::size_t kWindow = 64 * 1024;
inline constexpr std::size_t kAckEvery = 16 * 1024;
// After ZFIN was answered, the sender's "OO" may follow; the receiver waits this long.
inline constexpr std::chrono::seconds kOverTimeout{1};
// A sender whose ZFIN stays unanswered after every file was confirmed gives up this soon.
inline constexpr int kFinTries = 3;

// Where a receiver's files go, with what a resume needs.
class ReceiveFiles : public xmodem::ReceiveFiles {
 public:
  // The bytes of a file by that (safe) name already in place; 0 when there is none.
  virtual std::uint64_t Present(const std::string& name) = 0;
  // That file, continued after its present bytes; `modified` as for Create. Throws IoError.
  virtual std::unique_ptr<xmodem::IncomingFile> Continue(const std::string& name,
                                                         std::optional<std::int64_t> modified) = 0;
};

class Sender : public xmodem::Machine {
 public:
  // `resume`: ask the receiver to continue files it holds in part.
  Sender(xmodem::Sink& sink, xmodem::SendFiles& files, Clock::time_point now, bool resume = false);

  void Tick(Clock::time_point now) override;

 private:
  std::size_t Take(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
  enum class State : std::uint8_t {
    kWaitInit,  // ZRQINIT is out
    kWaitPos,   // ZFILE is out
    kData,      // streaming
    kWaitEof,   // ZEOF is out
    kWaitFin,   // ZFIN is out
  };

  void OnHeader(const Header& header, Clock::time_point now);
  void OnInit(const Header& header, Clock::time_point now);
  void OnPosition(std::uint64_t position, Clock::time_point now);
  void OnAck(std::uint64_t position, Clock::time_point now);
  void NextFile(Clock::time_point now);
  void SendFileHeader(Clock::time_point now);
  void SendFin(Clock::time_point now);
  void StartData(Clock::time_point now);
  void Stream(Clock::time_point now);
  bool ReadAhead(std::uint64_t position);
  void SendEof(Clock::time_point now);
  void Repeat(Clock::time_point now);
  void Flush();
  void Done(std::uint64_t position);
  void Wait(Clock::time_point now);

  xmodem::SendFiles& files_;
  bool resume_;
  State state_ = State::kWaitInit;
  Reader reader_;
  std::vector<std::uint8_t> out_;
  Writer writer_{out_};
  bool crc32_ = false;
  std::size_t window_ = kWindow;
  std::size_t nextFile_ = 0;
  std::vector<std::uint8_t> info_;  // the current file's ZFILE data
  std::uint64_t size_ = 0;
  // The file's bytes from the last acknowledged position on; a ZRPOS goes back into them.
  std::deque<std::uint8_t> kept_;
  std::uint64_t keptFrom_ = 0;
  std::uint64_t sent_ = 0;  // position of the next byte to go out
  std::uint64_t read_ = 0;  // position of the next byte to read from the file
  std::uint64_t nextAck_ = 0;
  std::vector<std::uint8_t> chunk_;
  int finTries_ = 0;
  std::size_t finTail_ = 0;  // of the CR and LF that end the receiver's ZFIN
};

class Receiver : public xmodem::Machine {
 public:
  Receiver(xmodem::Sink& sink, ReceiveFiles& files, Clock::time_point now);

  void Tick(Clock::time_point now) override;

 private:
  std::size_t Take(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
  enum class State : std::uint8_t {
    kWaitFile,  // ZRINIT is out
    kSInit,     // ZSINIT came; its subpacket follows
    kFileInfo,  // ZFILE came; its subpacket follows
    kWaitData,  // ZRPOS is out
    kData,      // in a ZDATA frame
    kOver,      // ZFIN was answered; "OO" may follow
  };

  void OnHeader(const Header& header, Clock::time_point now);
  bool OverByte(std::uint8_t byte);
  void OnSubpacket(Clock::time_point now);
  void OnFileInfo(Clock::time_point now);
  bool OpenFile(const std::string& name, std::optional<std::int64_t> modified, bool resume);
  void OnData(Clock::time_point now);
  void OnEof(const Header& header, Clock::time_point now);
  void OnDamage(Clock::time_point now);
  void SendInit(Clock::time_point now);
  void SendPosition(Clock::time_point now);
  void SendHeader(const Header& header);
  void Skip(Clock::time_point now);
  void Flush();
  void Release() override;

  ReceiveFiles& files_;
  State state_ = State::kWaitFile;
  Reader reader_;
  std::vector<std::uint8_t> out_;
  Writer writer_{out_};
  bool resumeAsked_ = false;
  bool inFile_ = false;  // a file was announced and not yet ended
  std::unique_ptr<xmodem::IncomingFile> file_;
  std::size_t overBytes_ = 0;  // of the "OO"
};

}  // namespace marlin::zmodem
