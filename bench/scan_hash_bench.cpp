// Scans a folder and hashes every file it finds, on one thread, the way an
// analysis does, and prints the throughput:
//
//   ordwyn_bench_scan_hash FOLDER
//   scan_hash files=N bytes=B failures=F scan_seconds=S hash_seconds=H seconds=T files_per_s=X
//   mb_per_s=Y
//
// MB are 10^6 bytes. A run with any hash failure exits 1: a benchmark of
// refused files would measure the wrong thing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "ordwyn/domain/file_records.h"
#include "ordwyn/hasher/file_hasher.h"
#include "ordwyn/scanner/directory_scanner.h"
#include "ordwyn/scanner/sandbox_root.h"

namespace ordwyn {
namespace {

int run(const char* folder) {
  using Seconds = std::chrono::duration<double>;
  const auto start = std::chrono::steady_clock::now();
  SandboxRoot root = SandboxRoot::from_path(folder);
  DirectoryScanner scanner(root, Uuid::new_v4(), system_clock());
  const ScanResult scan = scanner.run();
  const std::vector<DiscoveredFile>& files = scan.files();
  const auto scanned = std::chrono::steady_clock::now();
  for (const ScanIssue& issue : scan.issues()) {
    std::fprintf(stderr, "scan issue: %s: %s\n", issue.path().c_str(), issue.message().c_str());
  }

  FileHasher hasher(root, system_clock());
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;
  for (const DiscoveredFile& file : files) {
    HashOutcome outcome = hasher.hash_file(file);
    if (const auto* failure = std::get_if<HashFailure>(&outcome)) {
      if (failures++ < 5) {
        std::fprintf(stderr, "hash failure: %s: %s: %s\n", file.path().c_str(),
                     std::string(to_text(failure->issue().issue_type())).c_str(),
                     failure->issue().message().c_str());
      }
    } else {
      bytes += static_cast<std::uint64_t>(file.size_bytes());
    }
  }
  const auto done = std::chrono::steady_clock::now();

  const double scan_s = Seconds(scanned - start).count();
  const double hash_s = Seconds(done - scanned).count();
  const double total_s = Seconds(done - start).count();
  std::printf(
      "scan_hash files=%zu bytes=%llu failures=%llu scan_seconds=%.3f hash_seconds=%.3f "
      "seconds=%.3f files_per_s=%.0f mb_per_s=%.1f\n",
      files.size(), static_cast<unsigned long long>(bytes),
      static_cast<unsigned long long>(failures), scan_s, hash_s, total_s,
      static_cast<double>(files.size()) / total_s, static_cast<double>(bytes) / 1e6 / total_s);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace ordwyn

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ordwyn_bench_scan_hash FOLDER\n");
    return 2;
  }
  try {
    return ordwyn::run(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ordwyn_bench_scan_hash: %s\n", error.what());
    return 2;
  }
}
