/*
 * Builds the wire text of JSON values as a run of pieces capped at kPieceBytes, so a large answer
 * grows by adding pieces rather than by copying one ever larger buffer. Small appends fill the
 * last piece, and a JSON text of a full piece or more becomes a piece of its own. A deferred text
 * keeps only its writer. write_to runs that writer into a scratch WireText bound to the sink,
 * which hands each piece on as it fills and reuses its buffer, so only one open piece is held
 * while the text goes out.
 */
#include "ordwyn/desktop_api/wire_text.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn {

WireText WireText::of(const Json& value) {
  WireText text;
  text.append_json(value);
  return text;
}

WireText WireText::deferred(Writer writer) {
  WireText text;
  text.writer_ = std::move(writer);
  return text;
}

// Used only while a sink is set: the open piece goes out when `next_bytes` more would pass
// kPieceBytes, e.g. 60 KiB held plus 5 KiB coming is 65 KiB, so the 60 KiB go now. An empty piece
// is never sent, which keeps every piece non-empty.
void WireText::pass_on_full_piece(std::size_t next_bytes) {
  if (pieces_.empty() || pieces_.back().empty()) return;
  if (pieces_.back().size() + next_bytes <= kPieceBytes) return;
  (*sink_)(pieces_.back());
  pieces_.back().clear();  // its buffer serves the next piece
}

void WireText::append(std::string_view text) {
  if (text.empty()) return;
  if (sink_ != nullptr) {
    pass_on_full_piece(text.size());
    if (pieces_.empty()) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPieceBytes);
    }
    pieces_.back().append(text);
    size_ += text.size();
    return;
  }
  // Kept text: a new piece starts when this text would overflow the last one. Reserving the larger
  // of the two sizes lets a raw append bigger than a piece fit in one allocation.
  if (pieces_.empty() || pieces_.back().size() + text.size() > kPieceBytes) {
    pieces_.emplace_back();
    pieces_.back().reserve(std::max(kPieceBytes, text.size()));
  }
  pieces_.back().append(text);
  size_ += text.size();
}

void WireText::append_json(const Json& value) {
  std::string text = encode_json(value);
  // A text of exactly kPieceBytes or more skips append and becomes a piece of its own.
  if (text.size() < kPieceBytes) {
    append(text);
    return;
  }
  // Large enough to be a piece of its own: kept (or passed on), not copied.
  size_ += text.size();
  if (sink_ != nullptr) {
    // Passing kPieceBytes forces any non-empty open piece out first, so the bytes reach the sink
    // in order before the large text.
    pass_on_full_piece(kPieceBytes);
    (*sink_)(text);
    return;
  }
  pieces_.push_back(std::move(text));
}

void WireText::append_object_with_array(const Json& view, std::string_view array_member,
                                        std::size_t count,
                                        const std::function<Json(std::size_t)>& element) {
  // Thrown before anything is appended, so a bad view leaves the text unchanged.
  if (!view.is_object() || !view.contains(array_member)) {
    throw std::invalid_argument("view has no member " + std::string(array_member));
  }
  append("{");
  bool first = true;
  for (auto member = view.begin(); member != view.end(); ++member) {
    if (!first) append(",");
    first = false;
    append_json(Json(member.key()));
    append(":");
    if (member.key() != array_member) {
      append_json(member.value());
      continue;
    }
    append("[");
    // Each element is made, encoded and appended in turn, so only one element's tree exists at a
    // time.
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) append(",");
      append_json(element(i));
    }
    append("]");
  }
  append("}");
}

void WireText::write_to(const WireSink& sink) const {
  if (!writer_) {
    for (const std::string& piece : pieces_) sink(piece);
    return;
  }
  // The scratch text's pieces go to `sink` as they fill. Running the writer again on each call is
  // why it must write the same text every time.
  WireText out;
  out.sink_ = &sink;
  writer_(out);
  // The last piece is not full yet, so the writer never sent it; it goes here.
  if (!out.pieces_.empty() && !out.pieces_.back().empty()) sink(out.pieces_.back());
}

std::string WireText::str() const {
  std::string whole;
  // For a deferred text size_ is 0, so this string just grows as pieces arrive.
  whole.reserve(size_);
  write_to([&whole](std::string_view piece) { whole += piece; });
  return whole;
}

}  // namespace ordwyn
