#include "ordwyn/application/service_context.h"

#include <map>

namespace ordwyn {
namespace {

// The one process-wide registry the store-scoped locks need: services
// built separately on one store object must find the same locks.
struct LockRegistry {
  std::mutex guard;
  std::map<const OrdwynStore*, std::weak_ptr<StoreLocks>> entries;
};

LockRegistry& registry() {
  static LockRegistry instance;
  return instance;
}

}  // namespace

std::shared_ptr<StoreLocks> store_locks_for(const OrdwynStore& store) {
  LockRegistry& locks = registry();
  std::lock_guard<std::mutex> hold(locks.guard);
  for (auto it = locks.entries.begin(); it != locks.entries.end();) {
    it = it->second.expired() ? locks.entries.erase(it) : std::next(it);
  }
  std::weak_ptr<StoreLocks>& entry = locks.entries[&store];
  std::shared_ptr<StoreLocks> existing = entry.lock();
  if (existing) return existing;
  auto created = std::make_shared<StoreLocks>();
  entry = created;
  return created;
}

ServiceContext::ServiceContext(AppPaths app_paths, OrdwynStore& store, Clock clock)
    : app_paths_(std::move(app_paths)),
      store_(&store),
      clock_(std::move(clock)),
      locks_(store_locks_for(store)) {}

}  // namespace ordwyn
