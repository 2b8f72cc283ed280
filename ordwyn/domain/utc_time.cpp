/*
 * Implements `UtcTime`, which stores microseconds since the Unix epoch, bounded to years 1 through
 * 9999 in UTC. All nanosecond input goes through `try_from_unix_nanos`, which floors toward the
 * past and range-checks before multiplying. `parse` reads ISO-8601 text with a small `Cursor`,
 * converts the local time and offset to Unix seconds with `std::chrono` calendar types, and hands
 * the result to that same function. The text forms reverse this with floored division, so negative
 * instants also print correctly.
 */
#include "ordwyn/domain/utc_time.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace ordwyn {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since the epoch.
constexpr std::int64_t kMinSeconds = -62'135'596'800;
constexpr std::int64_t kMaxSeconds = 253'402'300'799;
constexpr std::int64_t kMinMicros = kMinSeconds * kMicrosPerSecond;
// The last microsecond of 9999-12-31T23:59:59, so a fractional second in the last second is still
// in range.
constexpr std::int64_t kMaxMicros = kMaxSeconds * kMicrosPerSecond + (kMicrosPerSecond - 1);

// Division rounding toward negative infinity; for example, floor_div(-1, 1000000) is -1 where
// plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ >= text_.size(); }
  // Returns '\0' past the end so digit and character checks fail without reading out of bounds.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Reads exactly `count` digits.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      char c = peek();
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
      ++pos_;
    }
    return true;
  }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

[[noreturn]] void invalid(std::string_view text) {
  throw std::invalid_argument("invalid datetime: '" + std::string(text) + "'");
}

}  // namespace

UtcTime UtcTime::from_unix_micros(std::int64_t micros) {
  if (micros < kMinMicros || micros > kMaxMicros) {
    throw std::invalid_argument("time out of range (years 1 to 9999 in UTC): " +
                                std::to_string(micros) + " microseconds since the Unix epoch");
  }
  return UtcTime(micros);
}

std::optional<UtcTime> UtcTime::try_from_unix_nanos(std::int64_t seconds, std::int64_t nanos) {
  // Moves whole seconds out of `nanos` so the remainder lies in [0, 1e9). For example, (0, -1)
  // gives extra -1 and remainder 999999999, so -1000000 + 999999 = -1 microsecond.
  const std::int64_t extra_seconds = floor_div(nanos, kNanosPerSecond);
  const std::int64_t rem_nanos = nanos - extra_seconds * kNanosPerSecond;
  std::int64_t total_seconds;
  // The range test comes before any multiplication, which could overflow
  // for the huge values a filesystem may hold.
  if (__builtin_add_overflow(seconds, extra_seconds, &total_seconds) ||
      total_seconds < kMinSeconds || total_seconds > kMaxSeconds) {
    return std::nullopt;
  }
  // Safe from overflow because `total_seconds` is bounded; dividing the non-negative remainder by
  // 1000 floors the sub-microsecond part.
  return UtcTime(total_seconds * kMicrosPerSecond + rem_nanos / 1000);
}

UtcTime UtcTime::from_unix_nanos(std::int64_t seconds, std::int64_t nanos) {
  if (std::optional<UtcTime> time = try_from_unix_nanos(seconds, nanos)) return *time;
  throw std::invalid_argument("time out of range (years 1 to 9999 in UTC): " +
                              std::to_string(seconds) + " s + " + std::to_string(nanos) +
                              " ns since the Unix epoch");
}

UtcTime UtcTime::parse(std::string_view text) {
  Cursor c(text);
  // `second` stays 0 when the text has no seconds field; `digits` sets the other fields before
  // they are read.
  int year, month, day, hour, minute, second = 0;
  if (!c.digits(4, year) || !c.consume('-') || !c.digits(2, month) || !c.consume('-') ||
      !c.digits(2, day)) {
    invalid(text);
  }
  if (!c.consume('T') && !c.consume(' ')) invalid(text);
  if (!c.digits(2, hour) || !c.consume(':') || !c.digits(2, minute)) invalid(text);
  std::int64_t nanos = 0;
  if (c.consume(':')) {
    if (!c.digits(2, second)) invalid(text);
    if (c.consume('.') || c.consume(',')) {
      int digits = 0;
      while (c.peek() >= '0' && c.peek() <= '9') {
        // Up to nine digits are accumulated; the loop keeps consuming digits so a longer run can
        // be refused below.
        if (digits < 9) nanos = nanos * 10 + (c.peek() - '0');
        ++digits;
        c.consume(c.peek());
      }
      if (digits == 0 || digits > 9) invalid(text);
      // Scales to nanoseconds; for example, ".25" gives 25 and then 250000000.
      for (int i = digits; i < 9; ++i) nanos *= 10;
    }
  }
  int offset_seconds = 0;
  // Reached only after a full date and time, so text ending there has no offset and gets the
  // naive-time message.
  if (c.at_end()) {
    throw std::invalid_argument("datetime must be timezone-aware, got naive datetime: '" +
                                std::string(text) + "'");
  }
  if (c.consume('Z') || c.consume('z')) {
    offset_seconds = 0;
  } else {
    int sign = 0;
    if (c.consume('+')) sign = 1;
    else if (c.consume('-')) sign = -1;
    else invalid(text);
    int oh = 0, om = 0;
    if (!c.digits(2, oh)) invalid(text);
    // A bare "+HH" is allowed only at the end of the text; otherwise the colon is optional and two
    // minute digits must follow.
    if (!c.at_end()) {
      c.consume(':');
      if (!c.digits(2, om)) invalid(text);
    }
    if (oh > 23 || om > 59) invalid(text);
    offset_seconds = sign * (oh * 3600 + om * 60);
  }
  // Refuses anything after the offset, such as "Zjunk".
  if (!c.at_end()) invalid(text);

  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // `ok()` refuses dates like 2026-02-30; the year is at most 9999 because it has four digits.
  if (year < 1 || !ymd.ok() || hour > 23 || minute > 59 || second > 59) invalid(text);
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  std::int64_t local_seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  // Subtracting the offset gives UTC. For example, 12:15 at +02:00 becomes 10:15, and
  // 0001-01-01T00:00 at +01:00 lands before year 1, so the range message is thrown.
  std::optional<UtcTime> time = try_from_unix_nanos(local_seconds - offset_seconds, nanos);
  if (!time) {
    throw std::invalid_argument("datetime out of range (years 1 to 9999 in UTC): '" +
                                std::string(text) + "'");
  }
  return *time;
}

UtcTime UtcTime::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Passes the whole reading as nanoseconds; `try_from_unix_nanos` splits and floors it.
  return from_unix_nanos(0, nanos);
}

std::string UtcTime::text_without_offset() const {
  using namespace std::chrono;
  // Floored splits keep the fraction and the time of day non-negative before 1970. For example,
  // -500000 micros gives secs -1, frac 500000, days -1 and sod 86399, which prints as
  // 1969-12-31T23:59:59.500000.
  std::int64_t secs = floor_div(micros_, kMicrosPerSecond);
  std::int64_t frac = micros_ - secs * kMicrosPerSecond;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t sod = secs - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(sod / 3600), static_cast<int>((sod / 60) % 60),
                static_cast<int>(sod % 60));
  std::string out(buf);
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac));
    out += buf;
  }
  return out;
}

std::string UtcTime::payload_text() const { return text_without_offset() + "+00:00"; }

std::string UtcTime::wire_text() const { return text_without_offset() + "Z"; }

Clock system_clock() {
  // Each call of the returned clock reads the system clock anew.
  return [] { return UtcTime::now(); };
}

}  // namespace ordwyn
