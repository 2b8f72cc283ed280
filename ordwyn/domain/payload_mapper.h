// PayloadMapper: an event payload turned into its record's JSON form.
//
// A terminal or created event carries the facts of one record under the
// keys its builder writes; the record's own from_json (a RecordReader) then
// reads and validates them, so a payload is checked by exactly the rules of
// the record it rebuilds. The mapper only gathers: it copies the keys the
// record needs (renamed where the payload's key differs), adds what the
// event itself holds (its entity id, its timestamp) and passes over any
// other key.
//
// Every key named with take() must be present, JSON null included; a
// builder always writes every key, so a missing one means a damaged
// payload, not an older one. take_optional() lets a key be missing.
//
//   PayloadMapper m(event.payload());
//   m.set("id", event.entity_id().str()).take({"file_id", "decision"});
//   return PolicyDecision::from_json(m.finish());
#ifndef ORDWYN_DOMAIN_PAYLOAD_MAPPER_H_
#define ORDWYN_DOMAIN_PAYLOAD_MAPPER_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/json.h"

namespace ordwyn {

class PayloadMapper {
 public:
  // `payload` must outlive the mapper.
  explicit PayloadMapper(const Json& payload) : payload_(payload) {}

  // Copies each key under its own name.
  PayloadMapper& take(std::initializer_list<std::string_view> keys);
  // Copies the payload's `key` as the record's `field`.
  PayloadMapper& take_as(std::string_view field, std::string_view key);
  // Copies `key` when present; a missing key is not an error.
  PayloadMapper& take_optional(std::string_view key);
  // Sets `field` to a value the event gives.
  PayloadMapper& set(std::string_view field, Json value);

  // The gathered record form. Throws std::invalid_argument
  // "payload is missing required key(s): a, b" naming every missing key in
  // the order they were asked for.
  const Json& finish() const;

 private:
  const Json& payload_;
  Json out_ = Json::object();
  std::vector<std::string> missing_;
};

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_PAYLOAD_MAPPER_H_
