#include "platform/host/dos_time.h"

namespace dostime {

// The files of one run mostly share a few dates, and a cross-drive move
// converts each date both ways: the last conversion each way is kept. The
// time zone is read once by the C library, so a kept answer stays right.
namespace {
struct Packed {
  bool Valid = false;
  time_t Time = 0;
  uint32_t Stamp = 0;
};
Packed lastPack, lastUnpack;

uint32_t Convert(time_t t) {
  struct tm local = {};
  if (localtime_r(&t, &local) == nullptr) return (1u << 5 | 1u) << 16;  // 1980-01-01
  int year = local.tm_year + 1900;
  if (year < 1980) return (1u << 5 | 1u) << 16;
  if (year > 2107) return static_cast<uint32_t>((127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u));
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

time_t ConvertBack(uint32_t stamp) {
  uint32_t date = stamp >> 16;
  uint32_t time = stamp & 0xFFFF;
  struct tm local = {};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
  local.tm_mday = static_cast<int>(date & 31);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 63);
  local.tm_sec = static_cast<int>(time & 31) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace

uint32_t Pack(time_t t) {
  if (!lastPack.Valid || lastPack.Time != t) lastPack = {true, t, Convert(t)};
  return lastPack.Stamp;
}

time_t Unpack(uint32_t stamp) {
  if (!lastUnpack.Valid || lastUnpack.Stamp != stamp) lastUnpack = {true, ConvertBack(stamp), stamp};
  return lastUnpack.Time;
}

}  // namespace dostime
