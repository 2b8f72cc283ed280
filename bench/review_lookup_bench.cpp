// Review lookup benchmark: the cost of finding decisions' effective reviews
// in a database holding many review events, three ways:
//   scan      every review event read and filtered in the program (the
//             plain rule, one full listing per decision)
//   narrowed  find_effective_human_review (the store keeps only the rows
//             that can name the decision, through the type index)
//   prefetch  ReviewPrefetch: one listing per call, grouped by decision
// Prints seconds per phase and checks that all three give the same answers.
//
//   ordwyn_bench_review_lookup <work folder> <reviews> <lookups>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ordwyn/application/queries.h"
#include "ordwyn/human_review_engine/human_review_engine.h"
#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/database_engine.h"
#include "ordwyn/persistence/ordwyn_store.h"
#include "ordwyn/persistence/schema_migrations.h"

using namespace ordwyn;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

ReviewLookup plain_rule(const OrdwynStore& store, const Uuid& id) {
  std::vector<DomainEvent> matches;
  for (const DomainEvent& event : store.list_events_by_type(EventType::human_review_recorded)) {
    auto key = event.payload().find("policy_decision_id");
    if (key != event.payload().end() && key->is_string() && key->get<std::string>() == id.str()) {
      matches.push_back(event);
    }
  }
  if (matches.empty()) return std::optional<HumanReviewDecision>();
  // The rebuild itself is the same code either way.
  return find_effective_human_review(store, id);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <work folder> <reviews> <lookups>\n", argv[0]);
    return 2;
  }
  const Path work = argv[1];
  const long reviews = std::atol(argv[2]);
  const long lookups = std::atol(argv[3]);
  const AppPaths paths = AppPaths::from_root(work / "appdata");
  auto created = create_engine_and_session_factory(paths, {});
  upgrade_to_head(*created.engine,
                  MigrationChain::load(load_migration_config(
                                           default_migration_config_path(running_program_dir()))
                                           .script_location),
                  nullptr);
  OrdwynStore store(created.session_factory);

  std::vector<Uuid> decisions;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < reviews; ++i) {
    const Uuid decision = Uuid::new_v4();
    decisions.push_back(decision);
    store.record_event(human_review_recorded_event(HumanReviewDecision::create({
        .policy_decision_id = decision,
        .proposal_id = Uuid::new_v4(),
        .file_id = Uuid::new_v4(),
        .outcome = HumanReviewOutcome::approve,
        .destination_category = DestinationCategory::documents,
        .note = "looked at it",
        .policy_engine_id = "rules-v1",
        .proposal_engine_id = "rules-v1",
        .human_review_engine_id = "v1",
    })));
  }
  std::printf("setup: %ld review events in %.2f s\n", reviews, seconds_since(start));

  std::vector<Uuid> asked;
  for (long i = 0; i < lookups; ++i) {
    asked.push_back(i % 2 == 0 ? decisions[static_cast<std::size_t>(i) % decisions.size()]
                               : Uuid::new_v4());
  }

  std::vector<ReviewLookup> scan, narrowed, prefetched;
  start = std::chrono::steady_clock::now();
  for (const Uuid& id : asked) scan.push_back(plain_rule(store, id));
  const double scan_s = seconds_since(start);

  start = std::chrono::steady_clock::now();
  for (const Uuid& id : asked) narrowed.push_back(find_effective_human_review(store, id));
  const double narrowed_s = seconds_since(start);

  start = std::chrono::steady_clock::now();
  const ReviewPrefetch prefetch = ReviewPrefetch::load(store);
  for (const Uuid& id : asked) prefetched.push_back(prefetch.find(id));
  const double prefetch_s = seconds_since(start);

  const bool same = scan == narrowed && narrowed == prefetched;
  std::printf("reviews=%ld lookups=%ld scan=%.3fs (%.2f ms/lookup) narrowed=%.3fs (%.3f ms/lookup) "
              "prefetch=%.3fs (whole call) same=%s peak_rss=%ld KiB\n",
              reviews, lookups, scan_s, 1000 * scan_s / static_cast<double>(lookups), narrowed_s,
              1000 * narrowed_s / static_cast<double>(lookups), prefetch_s, same ? "yes" : "NO",
              peak_rss_kib());
  return same ? 0 : 1;
}
