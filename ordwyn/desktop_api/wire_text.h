// WireText: the text of a JSON value exactly as a frame line carries it
// (compact ASCII JSON, see protocol_frames.h), kept as a run of pieces.
//
// A result view with many items is written here element by element: the
// whole view never exists as one JSON tree, and the text grows by adding
// pieces of bounded size instead of being copied into ever larger buffers
// (a single buffer would briefly hold the old and the doubled copy). The
// pieces, in order, are the text; no piece is empty.
//
// For any value v, WireText::of(v).str() equals the compact ASCII text
// encode_frame writes for v (without the line end); a view written with
// append_object_with_array equals that of the same view with the array in
// place.
#ifndef ORDWYN_DESKTOP_API_WIRE_TEXT_H_
#define ORDWYN_DESKTOP_API_WIRE_TEXT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/json.h"

namespace ordwyn {

class WireText {
 public:
  WireText() = default;
  // The text of `value`.
  static WireText of(const Json& value);

  // Appends `text` as it is (already wire text).
  void append(std::string_view text);
  // Appends the text of `value`: compact, every character from U+007F up as
  // \u escapes, a byte that is not valid UTF-8 as \ufffd (never a throw).
  void append_json(const Json& value);

  // Appends the object `view` as append_json would, except that the member
  // named `array_member` is written as an array of `count` elements, the
  // i-th being `element(i)`, each made and written in turn; that member's
  // value in `view` is not read. `view` must hold the member.
  void append_object_with_array(const Json& view, std::string_view array_member, std::size_t count,
                                const std::function<Json(std::size_t)>& element);

  std::size_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  // The whole text in one string (for tests and small values).
  std::string str() const;

 private:
  // A piece is closed once it holds this much; larger appends get a piece
  // of their own size.
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_WIRE_TEXT_H_
