#include "ordwyn/domain/uuid.h"

#include <sys/random.h>
#include <sys/mman.h>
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
// cache is one page per thread marked MADV_WIPEONFORK, so a forked child
// finds it zeroed and draws its own bytes: two processes never hand out the
// same ids. Where the page cannot be had, every id asks the kernel.
class RandomCache {
 public:
  RandomCache() {
    void* page = ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    if (::madvise(page, sizeof(Page), MADV_WIPEONFORK) != 0) {
      ::munmap(page, sizeof(Page));
      return;
    }
    page_ = static_cast<Page*>(page);
  }
  ~RandomCache() {
    if (page_ != nullptr) ::munmap(page_, sizeof(Page));
  }
  RandomCache(const RandomCache&) = delete;
  RandomCache& operator=(const RandomCache&) = delete;

  void take(std::uint8_t* out, std::size_t size) {
    if (page_ == nullptr) {
      fill_random(out, size);
      return;
    }
    // `left` is zero in a fresh page and after a fork.
    if (page_->left < size) {
      fill_random(page_->bytes, sizeof(page_->bytes));
      page_->left = sizeof(page_->bytes);
    }
    std::uint8_t* from = page_->bytes + (sizeof(page_->bytes) - page_->left);
    std::memcpy(out, from, size);
    std::memset(from, 0, size);  // handed-out bytes are not kept
    page_->left -= size;
  }

 private:
  struct Page {
    std::size_t left;
    std::uint8_t bytes[4096 - sizeof(std::size_t)];
  };
  Page* page_ = nullptr;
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
  // Hyphenated: the 32 digits with a hyphen at 8, 13, 18 and 23; or the 32
  // digits alone.
  const bool hyphenated = text.size() == 36;
  if (hyphenated) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  } else if (text.size() != 32) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (hyphenated && (at == 8 || at == 13 || at == 18 || at == 23)) ++at;
    const int hi = hex_value(text[at]);
    const int lo = hex_value(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    at += 2;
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
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) ++at;
    out[at++] = kHex[bytes_[i] >> 4];
    out[at++] = kHex[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace ordwyn
