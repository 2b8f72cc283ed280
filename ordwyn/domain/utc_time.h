// UtcTime: an instant in UTC with microsecond precision.
//
// Every time the agent holds is one of these; a time without a timezone can
// never become one. Sub-microsecond input is truncated toward the past
// (floor) exactly once, when the value is built: from_unix_nanos and the
// ISO-8601 parser use the same rule, and the platform layer's conversion of
// OS timestamps goes through from_unix_nanos, so two readings of one file time
// always compare equal.
//
// Text forms:
//   payload_text(): "2026-03-01T10:15:00+00:00", "2026-03-01T10:15:00.250000+00:00"
//   wire_text():    the same, ending in "Z" instead of "+00:00"
// The six-digit fraction appears only when the sub-second part is not zero.
//
// Range: 0001-01-01T00:00:00 to 9999-12-31T23:59:59.999999 UTC, the years a
// four-digit text form can hold. Every factory refuses an instant outside
// it (std::invalid_argument), so no time is ever stored that cannot be read
// back. Filesystems accept such times; callers turning OS times into
// UtcTime check try_from_unix_nanos.
#ifndef ORDWYN_DOMAIN_UTC_TIME_H_
#define ORDWYN_DOMAIN_UTC_TIME_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ordwyn {

class UtcTime {
 public:
  UtcTime() = default;  // the Unix epoch

  // Throw std::invalid_argument outside the range above.
  static UtcTime from_unix_micros(std::int64_t micros);
  // Floors to the microsecond (toward the past, also before 1970).
  static UtcTime from_unix_nanos(std::int64_t seconds, std::int64_t nanos);
  // The same, nullopt outside the range (no exception on the OS-time path).
  static std::optional<UtcTime> try_from_unix_nanos(std::int64_t seconds, std::int64_t nanos);

  // Parses ISO-8601 "YYYY-MM-DD[T ]HH:MM[:SS[.f{1,9}]]" followed by an offset
  // ("Z", "+HH:MM", "+HHMM", "+HH"). Converts to UTC.
  // Throws std::invalid_argument:
  //   - no offset: "datetime must be timezone-aware, got naive datetime: '<text>'"
  //   - an instant outside years 1 to 9999 once in UTC:
  //     "datetime out of range (years 1 to 9999 in UTC): '<text>'"
  //   - anything else unparsable: "invalid datetime: '<text>'"
  static UtcTime parse(std::string_view text);

  // The current time of the system clock.
  static UtcTime now();

  std::int64_t unix_micros() const { return micros_; }

  std::string payload_text() const;  // ends in +00:00
  std::string wire_text() const;     // ends in Z

  auto operator<=>(const UtcTime&) const = default;
  bool operator==(const UtcTime&) const = default;

 private:
  explicit UtcTime(std::int64_t micros) : micros_(micros) {}
  std::string text_without_offset() const;

  std::int64_t micros_ = 0;
};

// A time given as ISO-8601 text with its offset, as the same instant in UTC;
// the validator every record's time fields go through when they arrive as
// text. Refuses a naive time with "datetime must be timezone-aware, got
// naive datetime: ..." (UtcTime::parse).
inline UtcTime normalize_to_utc(std::string_view text) { return UtcTime::parse(text); }

// The service's clock. Engines and services take one so tests can inject
// time (and, through it, reach races at a chosen moment).
using Clock = std::function<UtcTime()>;

// A Clock reading the system clock.
Clock system_clock();

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_UTC_TIME_H_
