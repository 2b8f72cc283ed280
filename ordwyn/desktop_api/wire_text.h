// WireText: the text of a JSON value exactly as a frame line carries it
// (compact ASCII JSON, see protocol_frames.h), kept as a run of pieces.
//
// A result view with many items is written here element by element: the
// whole view never exists as one JSON tree, and the text grows by adding
// pieces of bounded size instead of being copied into ever larger buffers
// (a single buffer would briefly hold the old and the doubled copy). The
// pieces, in order, are the text; no piece is empty.
//
// A text can also be deferred: made only when it is written, by a writer
// that appends it to the WireText it is handed, whose pieces go to the sink
// as each is closed and are not kept. An answer with hundreds of thousands
// of items then never exists whole as text either: only its record and one
// piece are held while it goes out.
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

// Where a text goes as it is written: each call is the next piece.
using WireSink = std::function<void(std::string_view)>;

class WireText {
 public:
  using Writer = std::function<void(WireText&)>;

  WireText() = default;
  // The text of `value`.
  static WireText of(const Json& value);
  // A text made when it is written, by `writer`, which must write the same
  // text each time it runs (write_to and str may both be called) and must
  // not throw but for lack of memory.
  static WireText deferred(Writer writer);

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

  // Writes the whole text to `sink`, piece by piece, in order; a deferred
  // text is made now, and no closed piece of it is kept.
  void write_to(const WireSink& sink) const;

  // Of a text made at once (a deferred one has none until written).
  std::size_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  // The whole text in one string (for tests and small values).
  std::string str() const;

 private:
  // A piece is closed once it holds this much; larger appends get a piece
  // of their own size.
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  // While a deferred text is written: the piece it is made into goes to
  // the sink once full, instead of being kept.
  void pass_on_full_piece(std::size_t next_bytes);

  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
  Writer writer_;                   // set: a deferred text
  const WireSink* sink_ = nullptr;  // set: being written to this sink
};

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_WIRE_TEXT_H_
