/*
 * Checks the stream against known digests two ways: one-shot through hex_of, and fed in growing
 * pieces into a single reused instance. The second way exercises reset() both after finish_hex()
 * and after half-fed input.
 */
#include "ordwyn/hasher/sha256_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace ordwyn {
namespace {

std::span<const std::byte> bytes_of(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(Sha256StreamTest, MatchesPublishedVectorsWhenReusedAndFedInPieces) {
  struct Case {
    std::string input;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  Sha256Stream stream;  // one instance for every case, as the hasher uses it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(Sha256Stream::hex_of(bytes_of(c.input)), c.sha256);

    // Uneven pieces, after a reset that must drop the half-fed junk.
    stream.update(bytes_of("junk"));
    stream.reset();
    auto all = bytes_of(c.input);
    // Pieces grow 1, 4, 13, 40, and so on, and the last one is clipped to what remains. For "abc"
    // the pieces are "a" then "bc"; the empty input feeds nothing.
    for (std::size_t at = 0, piece = 1; at < all.size(); at += piece, piece = piece * 3 + 1) {
      stream.update(all.subspan(at, std::min(piece, all.size() - at)));
    }
    EXPECT_EQ(stream.finish_hex(), c.sha256);
    // Leaves the stream ready for the next case.
    stream.reset();
  }
}

}  // namespace
}  // namespace ordwyn
