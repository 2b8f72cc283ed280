// ServiceContext: what every operation of the application service shares.
//
// Fixed at construction, nothing else kept between calls: the agent's
// AppPaths, the store, the clock and the two store-scoped locks. Every
// service built on the same OrdwynStore object shares one review lock and
// one registration lock; another store object (even on the same database)
// gets locks of its own. The locks are non-reentrant.
//
// The review lock is held for the whole of a review (first lookup to the
// recorded event); the registration lock for the whole of a registration
// (live resolution to the insert). Nothing else takes either.
#ifndef ORDWYN_APPLICATION_SERVICE_CONTEXT_H_
#define ORDWYN_APPLICATION_SERVICE_CONTEXT_H_

#include <memory>
#include <mutex>

#include "ordwyn/domain/utc_time.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/ordwyn_store.h"

namespace ordwyn {

// The pair of locks of one store object.
struct StoreLocks {
  std::mutex review;
  std::mutex registration;
};

// Under the registry's guard, the store's locks, created on first use. The
// registry holds its entries weakly: they live as long as some service on
// that store holds them.
std::shared_ptr<StoreLocks> store_locks_for(const OrdwynStore& store);

class ServiceContext {
 public:
  // `store` must outlive the context.
  ServiceContext(AppPaths app_paths, OrdwynStore& store, Clock clock = system_clock());

  const AppPaths& app_paths() const { return app_paths_; }
  OrdwynStore& store() const { return *store_; }
  const Clock& clock() const { return clock_; }
  UtcTime now() const { return clock_(); }
  std::mutex& review_lock() const { return locks_->review; }
  std::mutex& registration_lock() const { return locks_->registration; }

 private:
  AppPaths app_paths_;
  OrdwynStore* store_;
  Clock clock_;
  std::shared_ptr<StoreLocks> locks_;
};

}  // namespace ordwyn

#endif  // ORDWYN_APPLICATION_SERVICE_CONTEXT_H_
