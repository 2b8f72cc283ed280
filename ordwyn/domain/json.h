// JSON values of the agent.
//
// `Json` keeps object members in insertion order: payloads and written
// records keep the member order their writers give. FrozenJson is an
// immutable, shareable JSON value (the frozen payload of an event).
#ifndef ORDWYN_DOMAIN_JSON_H_
#define ORDWYN_DOMAIN_JSON_H_

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace ordwyn {

using Json = nlohmann::ordered_json;

// An immutable JSON value. Copies share one read-only tree.
class FrozenJson {
 public:
  FrozenJson() : value_(std::make_shared<const Json>(Json::object())) {}
  const Json& value() const { return *value_; }
  const Json* operator->() const { return value_.get(); }

  // Equality as JSON values: object members compare by name, whatever
  // their order.
  bool operator==(const FrozenJson& other) const;

 private:
  friend FrozenJson deep_freeze(Json value);
  explicit FrozenJson(std::shared_ptr<const Json> value) : value_(std::move(value)) {}
  std::shared_ptr<const Json> value_;
};

// Freezes a value: nothing can change it afterwards.
FrozenJson deep_freeze(Json value);
// A plain, mutable copy of the frozen value.
Json deep_thaw(const FrozenJson& frozen);

// Equality of JSON values where object member order does not matter.
bool json_equal(const Json& a, const Json& b);

// Throws std::invalid_argument("payload must be JSON-serializable: <reason>")
// when the value holds something JSON cannot carry: NaN, an infinity, or text
// that is not valid UTF-8.
void ensure_json_serializable(const Json& value);

// Compact serialisation; throws like ensure_json_serializable.
std::string dump_json(const Json& value);

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_JSON_H_
