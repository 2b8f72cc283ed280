// Uuid: a 128-bit identifier.
//
// New identifiers are random version-4 UUIDs; a parsed identifier of any
// version is kept unchanged. The text form everywhere (payloads, database,
// wire) is the canonical 36-character lower-case hyphenated form.
#ifndef ORDWYN_DOMAIN_UUID_H_
#define ORDWYN_DOMAIN_UUID_H_

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ordwyn {

class Uuid {
 public:
  // The nil UUID; exists so containers can hold Uuids. Records never
  // default to it: their factories use new_v4().
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Fresh random version-4 UUID from the kernel's random source.
  static Uuid new_v4();
  // Canonical hyphenated text (either letter case) or 32 hex digits without
  // hyphens; anything else gives nullopt.
  static std::optional<Uuid> parse(std::string_view text);
  // Like parse, but throws std::invalid_argument naming the text.
  static Uuid from_text(std::string_view text);

  // Canonical lower-case hyphenated text.
  std::string str() const;
  // 32 lower-case hex digits, no hyphens.
  std::string hex() const;
  int version() const { return bytes_[6] >> 4; }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ordwyn

template <>
struct std::hash<ordwyn::Uuid> {
  std::size_t operator()(const ordwyn::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};

#endif  // ORDWYN_DOMAIN_UUID_H_
