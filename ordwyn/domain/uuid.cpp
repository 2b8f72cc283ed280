#include "ordwyn/domain/uuid.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace ordwyn {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
}

// Random bytes drawn from the kernel 4 KiB at a time: a scan makes several
// ids per file, and one system call per id was a sixth of its time. The
// cache belongs to one thread and is dropped in a forked child, so two
// processes never hand out the same bytes.
struct RandomCache {
  std::array<std::uint8_t, 4096> bytes{};
  std::size_t used = sizeof(bytes);
  pid_t owner = 0;

  void take(std::uint8_t* out, std::size_t size) {
    pid_t pid = getpid();
    if (pid != owner || used + size > bytes.size()) {
      fill_random(bytes.data(), bytes.size());
      used = 0;
      owner = pid;
    }
    std::memcpy(out, bytes.data() + used, size);
    std::memset(bytes.data() + used, 0, size);  // handed-out bytes are not kept
    used += size;
  }
};

}  // namespace

Uuid Uuid::new_v4() {
  thread_local RandomCache cache;
  std::array<std::uint8_t, 16> bytes{};
  cache.take(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool hyphen_slot = (i == 8 || i == 13 || i == 18 || i == 23);
      if (hyphen_slot) {
        if (text[i] != '-') return std::nullopt;
      } else {
        digits.push_back(text[i]);
      }
    }
  } else if (text.size() == 32) {
    digits.assign(text);
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(digits[2 * i]);
    int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Uuid(bytes);
}

Uuid Uuid::from_text(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) throw std::invalid_argument("invalid UUID text: '" + std::string(text) + "'");
  return *parsed;
}

std::string Uuid::hex() const {
  std::string out;
  out.reserve(32);
  for (auto b : bytes_) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string Uuid::str() const {
  std::string h = hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

}  // namespace ordwyn
