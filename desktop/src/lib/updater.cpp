/*
 * Checks a release manifest for a newer version and installs its signed package by swapping
 * folders. fetch downloads through libcurl into memory under a size cap, refusing non-HTTPS URLs
 * through refuse_url, and can report Started, Progress and Finished events. check parses the
 * manifest, compares versions and stores the offer under a new rid. download_and_install then
 * fetches that offer's package, verifies it, checks the signed version, and only then calls
 * install. install extracts into a staging folder beside the install folder, flushes it and
 * exchanges the two. cancelled_ is read by the curl callbacks, by extract between entries and by
 * install under swap_mu_, the lock that cancel takes.
 */
#include "desktop/src/lib/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/config/app_config.h"
#include "desktop/src/lib/minisign.h"
#include "desktop/src/protocol/outcome.h"
#include "ordwyn/platform/unique_fd.h"

namespace ordwyn::desktop {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A 1 MiB cap for the manifest and a 1 GiB cap for the package; collect ends a transfer whose body
// would grow past its cap.
constexpr curl_off_t kMaxManifestBytes = 1 << 20;
constexpr curl_off_t kMaxPackageBytes = 1LL << 30;
// download_and_install also compares install's result against this text, to pass a cancel through
// without the "install failed:" prefix.
constexpr const char* kCancelled = "update cancelled: the program is closing";

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty: a release
};

// Allows an optional leading 'v' and drops any "+build" suffix. Text after the first '-' becomes
// the pre-release. Exactly three dot-separated decimal parts must follow. "v1.2.3-rc1+b7" gives 1,
// 2, 3 with pre "rc1". "0.1" fails because its second part has no dot after it. "1.0.0-" fails on
// the empty pre-release.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  Version v;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    std::string_view part = i < 2 ? text.substr(0, dot) : text;
    if (part.empty() || part.size() > 18 || (i < 2 && dot == std::string_view::npos)) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    *parts[i] = std::stoull(std::string(part));
    if (i < 2) text.remove_prefix(dot + 1);
  }
  return v;
}

// Whether `url` may be fetched: HTTPS, or HTTP to a loopback address when
// allowed (test builds).
std::optional<std::string> refuse_url(const std::string& url, bool allow_loopback_http) {
  // curl's URL parser supplies the scheme and host. A URL it cannot parse, or one with no host, is
  // refused as not a URL. The loopback test compares the host text exactly.
  CURLU* parsed = curl_url();
  std::optional<std::string> refusal;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    refusal = "not a URL: " + url;
  } else if (std::strcmp(scheme, "https") != 0) {
    std::string h = host;
    bool loopback = h == "127.0.0.1" || h == "[::1]" || h == "localhost";
    if (!(std::strcmp(scheme, "http") == 0 && allow_loopback_http && loopback)) {
      refusal = "only HTTPS is allowed: " + url;
    }
  }
  // curl_free accepts null, so these calls run on every path, including when a getter never set
  // its pointer.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return refusal;
}

// Transfer state shared by collect and abort_when_cancelled through the curl user pointers; fetch
// fills it. event is null for the manifest fetch, and then no events are sent.
struct Download {
  std::string body;
  curl_off_t limit = 0;
  bool too_big = false;
  CURL* curl = nullptr;
  const std::function<void(const std::string&)>* event = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  bool started = false;

  // Sends Started at most once. The Content-Length curl has seen is sent, or JSON null when curl
  // reports -1 because the length is unknown.
  void start() {
    if (started || event == nullptr) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*event)(json{{"event", "Started"},
                  {"data", {{"contentLength", length >= 0 ? json(length) : json(nullptr)}}}}.dump());
  }
};

// Returning 0 instead of the chunk size makes curl stop with a write error. This happens on
// cancel, or when the body would pass limit; too_big tells fetch which reason to give. With a 1
// MiB limit (1,048,576), 1,048,000 bytes held and a 16 KiB chunk, the total is 1,064,384, so the
// transfer ends.
size_t collect(char* data, size_t size, size_t n, void* raw) {
  auto* d = static_cast<Download*>(raw);
  size_t bytes = size * n;
  if (d->cancelled->load()) return 0;
  if (static_cast<curl_off_t>(d->body.size() + bytes) > d->limit) {
    d->too_big = true;
    return 0;
  }
  // Started goes out before the first chunk's Progress event.
  d->start();
  d->body.append(data, bytes);
  if (d->event != nullptr) {
    (*d->event)(json{{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}}.dump());
  }
  return bytes;
}

// Called by libcurl while a transfer runs, at least about once a second
// even when nothing arrives, so a stalled transfer still sees `cancelled`.
int abort_when_cancelled(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort the transfer with an error.
  return static_cast<Download*>(raw)->cancelled->load() ? 1 : 0;
}

// Fetches `url`; the body, or the error text. Setting `cancelled` ends the
// transfer with an error.
std::optional<std::string> fetch(const std::string& url, bool allow_loopback_http, curl_off_t limit,
                                 const std::function<void(const std::string&)>* event,
                                 const std::atomic<bool>& cancelled, std::string* body) {
  if (auto refusal = refuse_url(url, allow_loopback_http)) return refusal;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string("cannot start a download");
  Download download;
  download.limit = limit;
  download.curl = curl;
  download.event = event;
  download.cancelled = &cancelled;
  char error[CURL_ERROR_SIZE] = {};
  // Plain HTTP enters the protocol list only when loopback HTTP is allowed; refuse_url has already
  // limited it to loopback hosts.
  const char* protocols = allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Redirects may lead only to HTTPS, even when the first request was loopback HTTP.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");  // never downgraded
  // HTTP statuses of 400 and above become transfer errors, so an error page is never taken as a
  // body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // A transfer that stays below 1 byte per second for 60 seconds ends with an error.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "VORLEN-updater/" "0.1.1");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  // Progress callbacks are off by default; turning them on is what lets abort_when_cancelled run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abort_when_cancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
  // curl writes a detailed message here on failure; it is preferred below over the generic
  // curl_easy_strerror text.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  // An empty body never reaches collect, so Started is sent here to keep Started before Finished.
  if (rc == CURLE_OK) download.start();
  curl_easy_cleanup(curl);
  // too_big is checked before rc, because the cap ends in a write error whose generic text would
  // hide the real reason.
  if (download.too_big) return std::string("the download is larger than allowed");
  if (rc != CURLE_OK) return std::string(error[0] != '\0' ? error : curl_easy_strerror(rc));
  if (event != nullptr) (*event)(R"({"event":"Finished","data":{}})");
  *body = std::move(download.body);
  return std::nullopt;
}

// fsync of every file and folder under `root`, then `root` itself.
std::optional<std::string> sync_tree(const fs::path& root) {
  // Gathers the paths first, then opens each read-only and fsyncs it, files and folders alike, so
  // the staged tree is on disk before the swap. Symlinks are left out because O_NOFOLLOW would
  // make opening them fail. The first listing, open or fsync error ends the call with its message.
  std::error_code ec;
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) paths.push_back(it->path());
  }
  if (ec) return "cannot list the staged update: " + ec.message();
  paths.push_back(root);
  for (const auto& p : paths) {
    platform::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::fsync(fd.get()) != 0) return "cannot flush " + p.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// The first path component shared by every entry, when there is one.
std::optional<std::string> common_top_folder(const std::string& package) {
  // Reads every header once, ignoring leading "./". An entry counts as inside a folder when its
  // name has a '/' or it is a directory. The first component is kept only while every entry is
  // inside a folder and shares it. "top/a" and "top/b/c" give "top". A lone file "desktop" gives
  // nullopt, as does an unreadable archive.
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  std::optional<std::string> top;
  bool first = true;
  if (archive_read_open_memory(a, package.data(), package.size()) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      std::string name = archive_entry_pathname(entry);
      while (name.starts_with("./")) name.erase(0, 2);
      std::string head = name.substr(0, name.find('/'));
      bool is_folder_entry = name.find('/') != std::string::npos ||
                             archive_entry_filetype(entry) == AE_IFDIR;
      if (first) {
        top = is_folder_entry ? std::optional(head) : std::nullopt;
        first = false;
      } else if (!top || head != *top || !is_folder_entry) {
        top.reset();
      }
      // Only names and types are needed, so each entry's data is skipped.
      archive_read_data_skip(a);
    }
  }
  archive_read_free(a);
  return top;
}

// True for a name that could land outside the extraction folder.
bool escapes(const std::string& name) {
  // Whole path components are checked, so "a/../b" is refused but "a..b" is not.
  if (name.starts_with("/")) return true;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return true;
  }
  return false;
}

// Removes leading "./", the shared top folder and any slashes left after it. "./top/share/x" with
// top "top" becomes "share/x", and the entry "top/" becomes empty.
std::string strip(std::string name, const std::optional<std::string>& top) {
  while (name.starts_with("./")) name.erase(0, 2);
  if (top && name.starts_with(*top)) name.erase(0, top->size());
  while (name.starts_with("/")) name.erase(0, 1);
  return name;
}

// Extracts the package into `into` (an empty folder), refusing absolute
// paths, ".." and writes through links; stops between entries once
// `cancelled` is set.
std::optional<std::string> extract(const std::string& package, const fs::path& into,
                                   const std::atomic<bool>& cancelled) {
  // The top folder needs every entry's name, so it is found in a separate pass before anything is
  // written.
  std::optional<std::string> top = common_top_folder(package);
  archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  archive* disk = archive_write_disk_new();
  // Entry names are checked here and rewritten to absolute paths inside
  // `into`, so libarchive's own absolute-path refusal cannot be used.
  archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                           ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                           ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                           ARCHIVE_EXTRACT_NO_OVERWRITE);
  // Holds the first error; once set, the loop stops and the later checks are skipped.
  std::optional<std::string> failure;
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    failure = std::string("the package is not an archive: ") + archive_error_string(a);
  }
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  // rc keeps the last header result, so after the loop a failed header read can be told apart from
  // the archive's end.
  while (!failure && (rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    if (cancelled.load()) {
      failure = kCancelled;
      break;
    }
    std::string original = archive_entry_pathname(entry);
    const char* link = archive_entry_hardlink(entry);
    // Names are checked as stored, before strip, so ".." or a leading '/' is refused whatever the
    // top folder is.
    if (escapes(original) || (link != nullptr && escapes(link))) {
      failure = "the package holds a path outside its folder: " + original;
      break;
    }
    std::string name = strip(original, top);
    // An entry that strips to nothing is the top folder itself, which corresponds to `into`,
    // already created by the caller.
    if (name.empty()) continue;
    archive_entry_set_pathname(entry, (into / name).c_str());
    // A hard link's target is moved under `into` the same way as its name, so the link points
    // inside the staged tree.
    if (link != nullptr) archive_entry_set_hardlink(entry, (into / strip(link, top)).c_str());
    if (archive_write_header(disk, entry) != ARCHIVE_OK) {
      failure = std::string("cannot extract ") + name + ": " + archive_error_string(disk);
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r;
    // Blocks are copied at their offsets until the entry ends with ARCHIVE_EOF; any other result
    // is reported as a damaged package.
    while ((r = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) {
        failure = std::string("cannot write ") + name + ": " + archive_error_string(disk);
        break;
      }
    }
    if (!failure && r != ARCHIVE_EOF) failure = std::string("damaged package: ") + archive_error_string(a);
    if (!failure && archive_write_finish_entry(disk) != ARCHIVE_OK) {
      failure = std::string("cannot finish ") + name + ": " + archive_error_string(disk);
    }
  }
  if (!failure && rc != ARCHIVE_EOF) failure = std::string("damaged package: ") + archive_error_string(a);
  archive_write_free(disk);
  archive_read_free(a);
  return failure;
}

// mu_ guards offers_ and next_rid_ across calls. cancelled_ is atomic so that curl callbacks and
// extract can read it while a transfer or extraction runs.
class Updater : public UpdaterService {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  BridgeResult check() override {
    // After cancel, no new transfer starts.
    if (cancelled_) return BridgeResult::failure(kCancelled);
    std::string body;
    if (auto error = fetch(options_.endpoint, options_.allow_loopback_http, kMaxManifestBytes, nullptr,
                           cancelled_, &body)) {
      // A cancel ends the transfer with a curl error, so cancelled_ is checked again to report the
      // cancel instead of that error.
      if (cancelled_) return BridgeResult::failure(kCancelled);
      return BridgeResult::failure("update check failed: " + *error);
    }
    // With exceptions off, malformed JSON yields a discarded value, which fails is_object.
    json manifest = json::parse(body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()) {
      return BridgeResult::failure("update check failed: the release manifest is not valid");
    }
    std::string version = manifest["version"].get<std::string>();
    auto order = compare_versions(version, options_.current_version);
    if (!order) return BridgeResult::failure("update check failed: the offered version is not valid");
    // A manifest offering 0.1.1 to a running 0.1.1 compares as 0 and yields JSON null, which is
    // not an error.
    if (*order <= 0) return BridgeResult::value("null");  // never an older or equal build
    const json* platform = nullptr;
    if (manifest.contains("platforms") && manifest["platforms"].is_object() &&
        manifest["platforms"].contains(options_.target)) {
      // The platform entry is picked by options_.target and must carry string url and signature
      // fields.
      platform = &manifest["platforms"][options_.target];
    }
    if (platform == nullptr || !platform->is_object() || !platform->contains("url") ||
        !(*platform)["url"].is_string() || !platform->contains("signature") ||
        !(*platform)["signature"].is_string()) {
      return BridgeResult::failure("update check failed: no package for " + options_.target);
    }
    Offer offer{version, (*platform)["url"].get<std::string>(),
                (*platform)["signature"].get<std::string>()};
    std::string notes = manifest.contains("notes") && manifest["notes"].is_string()
                            ? manifest["notes"].get<std::string>() : "";
    json date = manifest.contains("pub_date") && manifest["pub_date"].is_string() ? manifest["pub_date"] : json(nullptr);
    std::uint64_t rid = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The counter starts at 1, so rid 0 is never issued; each check issues a new rid even for
      // the same version.
      rid = next_rid_++;
      offers_[rid] = offer;
    }
    return BridgeResult::value(json{{"rid", rid},
                                    {"currentVersion", options_.current_version},
                                    {"version", version},
                                    {"date", date},
                                    {"body", notes.empty() ? json(nullptr) : json(notes)}}.dump());
  }

  BridgeResult download_and_install(std::uint64_t rid,
                                    const std::function<void(const std::string&)>& event) override {
    if (cancelled_) return BridgeResult::failure(kCancelled);
    Offer offer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = offers_.find(rid);
      if (it == offers_.end()) return BridgeResult::failure("no such update handle");
      // The offer is copied under the lock, so a close from another thread during the download
      // cannot remove it from under this call. The entry stays in offers_ until close.
      offer = it->second;
    }
    std::string error;
    // The key is parsed on each call; a bad key refuses the update before anything is downloaded.
    auto key = parse_minisign_public_key(options_.pubkey, &error);
    if (!key) return BridgeResult::failure("update refused: " + error);
    // The manifest's signature is base64 of a whole .minisig file; it is decoded here to the text
    // verify_minisign reads.
    auto signature = decode_base64(offer.signature);
    if (!signature) return BridgeResult::failure("update refused: the signature is not base64");

    std::string package;
    if (auto failure = fetch(offer.url, options_.allow_loopback_http, kMaxPackageBytes, &event, cancelled_,
                             &package)) {
      if (cancelled_) return BridgeResult::failure(kCancelled);
      return BridgeResult::failure("download failed: " + *failure);
    }
    std::string comment;
    if (auto failure = verify_minisign(*key, package, *signature, &comment)) {
      return BridgeResult::failure("update refused: " + *failure);
    }
    // The signed comment names the version; a manifest cannot re-label an
    // older signed build as a newer one.
    auto signed_version = trusted_comment_version(comment);
    if (!signed_version || *signed_version != offer.version) {
      return BridgeResult::failure("update refused: the signed version does not match the offered one");
    }
    // The version must be newer than the running build by its signed value too, not only by the
    // manifest's.
    auto order = compare_versions(*signed_version, options_.current_version);
    if (!order || *order <= 0) return BridgeResult::failure("update refused: not newer than the running version");
    // A cancel that arrives after the download, for example during the Finished event, stops the
    // update here before install.
    if (cancelled_) return BridgeResult::failure(kCancelled);
    if (auto failure = install(package)) {
      if (*failure == kCancelled) return BridgeResult::failure(kCancelled);
      return BridgeResult::failure("install failed: " + *failure);
    }
    return BridgeResult::value("null");
  }

  // Erasing an unknown rid does nothing and still returns null.
  BridgeResult close(std::uint64_t rid) override {
    std::lock_guard<std::mutex> lock(mu_);
    offers_.erase(rid);
    return BridgeResult::value("null");
  }

  void cancel() override {
    // Under the swap lock: a swap either finished before this or never starts.
    std::lock_guard<std::mutex> lock(swap_mu_);
    cancelled_ = true;
  }

 private:
  struct Offer {
    std::string version, url, signature;
  };

  // Extracts beside the install folder, then swaps the two in one step.
  std::optional<std::string> install(const std::string& package) {
    std::error_code ec;
    // canonical resolves links and relative parts, so staging and the swap use the real folder and
    // its real parent.
    fs::path target = fs::canonical(options_.install_dir, ec);
    if (ec) return "the install folder cannot be found: " + ec.message();
    // The staging folder is a hidden sibling: a folder named "install" gives
    // ".install.update-XXXXXX", which mkdtemp fills in. Sharing the parent keeps both on one file
    // system, as the rename exchange needs.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::string("cannot stage the update: ") + std::strerror(errno);
    fs::path staging = pattern;
    // Errors from removal are ignored through ec. After a successful exchange the staging path
    // names the previous version, so the same cleanup removes it.
    auto cleanup = [&] { fs::remove_all(staging, ec); };
    if (auto failure = extract(package, staging, cancelled_)) {
      cleanup();
      return failure;
    }
    // After strip, the program must sit at the staged folder's top and be executable by this
    // process.
    if (::access((staging / kPackageName).c_str(), X_OK) != 0) {
      cleanup();
      return std::string("the package does not hold the program \"") + std::string(kPackageName) + "\"";
    }
    ::chmod(staging.c_str(), 0755);
    if (auto failure = sync_tree(staging)) {
      cleanup();
      return failure;
    }
    {
      // The program may be closing: once its window is gone nothing is swapped.
      std::lock_guard<std::mutex> lock(swap_mu_);
      if (cancelled_) {
        cleanup();
        return std::string(kCancelled);
      }
      // RENAME_EXCHANGE swaps the two existing names in one step, so the install path always names
      // a complete tree. On failure the install folder is unchanged and the staged copy is
      // removed.
      if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        std::string reason = std::strerror(errno);
        cleanup();
        return "cannot swap in the new version: " + reason;
      }
      platform::UniqueFd parent(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      // Flushing the parent records the exchanged names on disk; a failure here is ignored.
      if (parent) ::fsync(parent.get());
    }
    cleanup();  // the previous version, now at the staging path
    return std::nullopt;
  }

  UpdaterOptions options_;
  std::atomic<bool> cancelled_{false};
  std::mutex swap_mu_;  // held by the folder swap and by cancel()
  // Guards next_rid_ and offers_.
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Offer> offers_;
};

}  // namespace

// Orders by major, minor and patch, then puts a release after its pre-releases: pre.empty() is
// true for a release and false sorts before true. Two pre-releases with equal numbers compare
// their text bytewise. "1.0.0-rc1" against "1.0.0" gives keys (1,0,0,false) and (1,0,0,true), so
// -1. A build suffix is ignored, so "0.1.1+b7" equals "0.1.1".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  auto key = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch, v.pre.empty()); };
  if (key(*x) != key(*y)) return key(*x) < key(*y) ? -1 : 1;
  if (x->pre == y->pre) return 0;
  return x->pre < y->pre ? -1 : 1;
}

// "version:" counts only at the start or after a space or tab, and its value runs to the next
// space or tab. A match with an empty value is passed over and the search goes on.
// "timestamp:1\tversion:0.1.2\tfile:x" gives "0.1.2"; "subversion:9" gives nothing.
std::optional<std::string> trusted_comment_version(std::string_view comment) {
  const std::string marker = "version:";
  std::size_t at = 0;
  while ((at = comment.find(marker, at)) != std::string_view::npos) {
    if (at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '\t') {
      std::string_view rest = comment.substr(at + marker.size());
      std::string value(rest.substr(0, rest.find_first_of(" \t")));
      if (!value.empty()) return value;
    }
    at += marker.size();
  }
  return std::nullopt;
}

// The install folder is the folder holding the executable. The target is fixed, and loopback HTTP
// is allowed only in builds with test hooks.
UpdaterOptions UpdaterOptions::for_build(const std::string& executable) {
  UpdaterSettings settings = updater_settings();
  UpdaterOptions options;
  options.endpoint = settings.endpoint;
  options.pubkey = settings.pubkey;
  options.current_version = std::string(kProductVersion);
  options.install_dir = fs::path(executable).parent_path().string();
  options.target = "linux-x86_64";
#ifdef ORDWYN_DESKTOP_TEST_HOOKS
  options.allow_loopback_http = true;
#endif
  return options;
}

std::unique_ptr<UpdaterService> make_updater(UpdaterOptions options) {
  return std::make_unique<Updater>(std::move(options));
}

}  // namespace ordwyn::desktop
