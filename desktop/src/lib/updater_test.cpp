/*
 * Tests version ordering, trusted-comment parsing, minisign parsing and the updater end to end
 * against a loopback HTTP server. The fixture makes two key pairs and signed tarballs with the
 * minisign and tar command-line tools. It keeps the served bodies in files_ under mu_, because the
 * server's handler reads them while a test writes them. Updaters point at that server with
 * loopback HTTP allowed. Tests where the update must fail check through Untouched that the install
 * folder made in SetUp is unchanged.
 */
#include "desktop/src/lib/updater.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/harness/loopback_http_server.h"
#include "desktop/src/lib/minisign.h"
#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard alphabet with '=' padding, which decode_base64 requires. Two input bytes leave the
// fourth character as '='; one input byte leaves the last two.
std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[v & 63] : '=';
  }
  return out;
}

// Output is discarded; a 0 status means the command succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(Versions, CompareAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"0.1.2", "0.1.1", 1}, {"0.1.1", "0.1.1", 0}, {"0.1.0", "0.1.1", -1}, {"0.2.0", "0.1.9", 1},
      {"0.1.10", "0.1.9", 1}, {"1.0.0-rc1", "1.0.0", -1}, {"v0.1.2", "0.1.1", 1}, {"0.1.1+b7", "0.1.1", 0},
      {"0.1", "0.1.1", std::nullopt}, {"x.1.1", "0.1.1", std::nullopt}, {"", "0.1.1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  EXPECT_EQ(trusted_comment_version("timestamp:1\tversion:0.1.2\tfile:x"), "0.1.2");
  EXPECT_EQ(trusted_comment_version("timestamp:1\tfile:x"), std::nullopt);
  EXPECT_EQ(trusted_comment_version("subversion:9"), std::nullopt);
}

// A signed release served from 127.0.0.1, keys made with minisign.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped where the tools are missing. Keys are made without a password, so
    // signing needs no input. The install folder holds the two files Untouched checks.
    if (run("minisign -v") != 0 || run("tar --version") != 0) GTEST_SKIP() << "minisign or tar missing";
    ASSERT_EQ(run("minisign -G -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string()), 0);
    ASSERT_EQ(run("minisign -G -W -p " + (dir_ / "other.pub").string() + " -s " + (dir_ / "other.sec").string()), 0);
    fs::create_directories(dir_ / "install");
    std::ofstream(dir_ / "install" / "desktop") << "old program";
    std::ofstream(dir_ / "install" / "old.txt") << "old";
    server_ = std::make_unique<LoopbackHttpServer>(0, [this](const HttpRequest& request) {
      HttpResponse r;
      // Any path starting with /stalled gets headers and then no data, so the test can hold a
      // transfer open and cancel it.
      if (request.path.starts_with("/stalled")) {
        // Headers, then nothing until the client leaves: a stalled transfer.
        r.content_type = "application/gzip";
        r.event_stream = true;
        return r;
      }
      // files_ is also written by the test thread, so the handler reads it under the same lock.
      std::lock_guard<std::mutex> lock(mu_);
      auto it = files_.find(request.path);
      if (it == files_.end()) {
        r.status = 404;
        return r;
      }
      r.content_type = "application/octet-stream";
      r.body = it->second;
      return r;
    });
  }

  // A package for `version` signed with `key` whose trusted comment names
  // `signed_version`; served at /pkg-<version>.tar.gz.
  std::string Package(const std::string& version, const std::string& signed_version,
                      const std::string& key = "key", const std::string& legacy = "") {
    // All files sit under one top folder, which common_top_folder finds and strip removes, so
    // "desktop" lands at the top of the install folder.
    fs::path root = dir_ / ("vorlen-" + version + "-Linux");
    fs::create_directories(root / "share");
    std::ofstream(root / "desktop") << "new program " << version;
    ::chmod((root / "desktop").c_str(), 0755);
    std::ofstream(root / "share" / "data.txt") << "data " << version;
    fs::path tarball = dir_ / ("pkg-" + version + ".tar.gz");
    EXPECT_EQ(run("tar -C " + dir_.path().string() + " -czf " + tarball.string() + " " + root.filename().string()), 0);
    fs::path sig = tarball.string() + ".minisig";
    // `legacy` is passed as an extra signing flag. The trusted comment separates its fields with a
    // tab, one of the separators trusted_comment_version accepts.
    EXPECT_EQ(run("minisign -S " + legacy + " -s " + (dir_ / (key + ".sec")).string() + " -m " + tarball.string() +
                  " -x " + sig.string() + " -t 'timestamp:1\tversion:" + signed_version + "'"),
              0);
    std::lock_guard<std::mutex> lock(mu_);
    files_["/" + tarball.filename().string()] = read_file(tarball);
    // The result is what a manifest carries as the signature: base64 of the .minisig file.
    return base64(read_file(sig));
  }
  // A hand-made tarball of (name, content, mode) entries for 0.1.2, signed
  // properly; served at /pkg-0.1.2.tar.gz.
  std::string HandMadePackage(const std::vector<std::tuple<std::string, std::string, int>>& entries) {
    fs::path tarball = dir_ / "pkg-0.1.2.tar.gz";
    // Entries are written with libarchive directly, so names such as "../evil" or absolute paths
    // are stored exactly as given.
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, tarball.c_str());
    for (const auto& [name, content, mode] : entries) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, static_cast<mode_t>(mode));
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
      archive_write_header(a, e);
      archive_write_data(a, content.data(), content.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    fs::path sig = tarball.string() + ".minisig";
    EXPECT_EQ(run("minisign -S -s " + (dir_ / "key.sec").string() + " -m " + tarball.string() + " -x " +
                  sig.string() + " -t 'version:0.1.2'"),
              0);
    std::lock_guard<std::mutex> lock(mu_);
    files_["/pkg-0.1.2.tar.gz"] = read_file(tarball);
    return base64(read_file(sig));
  }
  void Manifest(const std::string& version, const std::string& package_version, const std::string& signature,
                const std::string& package_path = "") {
    json manifest = {{"version", version},
                     {"notes", "Novedades"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"signature", signature},
                         {"url", Base() + (package_path.empty() ? "/pkg-" + package_version + ".tar.gz"
                                                                 : package_path)}}}}}};
    std::lock_guard<std::mutex> lock(mu_);
    files_["/releases/stable/latest.json"] = manifest.dump();
  }
  std::string Base() { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // `key` picks the public key the updater holds, while Package picks the key that signs.
  std::unique_ptr<UpdaterService> Make(const std::string& key = "key") {
    UpdaterOptions options;
    options.endpoint = Base() + "/releases/stable/latest.json";
    options.pubkey = base64(read_file(dir_ / (key + ".pub")));
    options.current_version = "0.1.1";
    options.install_dir = (dir_ / "install").string();
    options.target = "linux-x86_64";
    options.allow_loopback_http = true;
    return make_updater(options);
  }
  bool Untouched() {
    return read_file(dir_ / "install" / "desktop") == "old program" && fs::exists(dir_ / "install" / "old.txt");
  }
  // Returns the offer's rid, or 0 when the reply has none.
  std::uint64_t CheckOffers(UpdaterService& updater, const std::string& version) {
    BridgeResult offer = updater.check();
    EXPECT_TRUE(offer.ok) << offer.error;
    json value = json::parse(offer.value_json);
    EXPECT_EQ(value["version"], version);
    EXPECT_EQ(value["currentVersion"], "0.1.1");
    EXPECT_EQ(value["body"], "Novedades");
    return value.value("rid", 0u);
  }

  platform::TempDir dir_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(UpdaterTest, ASignedNewerReleaseIsInstalledBySwappingTheFolder) {
  // Runs once with default signing and once with "-l", so both algorithm bytes that
  // verify_minisign handles are installed.
  for (const char* legacy : {"", "-l"}) {
    SCOPED_TRACE(legacy);
    Manifest("0.1.2", "0.1.2", Package("0.1.2", "0.1.2", "key", legacy));
    auto updater = Make();
    std::uint64_t rid = CheckOffers(*updater, "0.1.2");
    std::vector<std::string> events;
    BridgeResult done = updater->download_and_install(rid, [&](const std::string& e) { events.push_back(e); });
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(read_file(dir_ / "install" / "desktop"), "new program 0.1.2");
    EXPECT_EQ(read_file(dir_ / "install" / "share" / "data.txt"), "data 0.1.2");
    EXPECT_FALSE(fs::exists(dir_ / "install" / "old.txt"));
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events.front().starts_with(R"({"data":{"contentLength":)")) << events.front();
    EXPECT_EQ(events.back(), R"({"event":"Finished","data":{}})");
    // Nothing is left beside the install folder.
    int entries = 0;
    // Counts leftover staging folders; install's cleanup must remove the old version after the
    // swap.
    for (const auto& e : fs::directory_iterator(dir_.path())) entries += e.path().filename().string().starts_with(".install.update-");
    EXPECT_EQ(entries, 0);
    // Puts the old files back so the next pass starts from the same state.
    std::ofstream(dir_ / "install" / "desktop", std::ios::trunc) << "old program";
    std::ofstream(dir_ / "install" / "old.txt") << "old";
  }
}

TEST_F(UpdaterTest, AnotherKeyInstallsNothing) {
  // The package is signed with the other key, so the key id check in verify_minisign refuses it.
  Manifest("0.1.2", "0.1.2", Package("0.1.2", "0.1.2", "other"));
  auto updater = Make();
  std::uint64_t rid = CheckOffers(*updater, "0.1.2");
  BridgeResult done = updater->download_and_install(rid, [](const std::string&) {});
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error, "update refused: the package was signed with another key");
  EXPECT_TRUE(Untouched());
}

TEST_F(UpdaterTest, ATamperedPackageInstallsNothing) {
  std::string signature = Package("0.1.2", "0.1.2");
  {
    std::lock_guard<std::mutex> lock(mu_);
    // One appended byte leaves the signature in minisign form but breaks the package signature.
    files_["/pkg-0.1.2.tar.gz"] += "x";
  }
  Manifest("0.1.2", "0.1.2", signature);
  auto updater = Make();
  BridgeResult done = updater->download_and_install(CheckOffers(*updater, "0.1.2"), [](const std::string&) {});
  EXPECT_EQ(done.error, "update refused: the package signature does not match");
  EXPECT_TRUE(Untouched());
}

TEST_F(UpdaterTest, OlderOrEqualVersionsAreNotOffered) {
  for (const char* version : {"0.1.1", "0.1.0", "0.0.9"}) {
    Manifest(version, version, Package(version, version));
    BridgeResult offer = Make()->check();
    EXPECT_TRUE(offer.ok) << offer.error;
    EXPECT_EQ(offer.value_json, "null") << version;
  }
  EXPECT_TRUE(Untouched());
}

TEST_F(UpdaterTest, AManifestRelabellingAnOlderSignedBuildIsRefused) {
  // The package and its signature are genuine, for 0.1.0; the manifest
  // claims 0.1.3.
  Manifest("0.1.3", "0.1.0", Package("0.1.0", "0.1.0"));
  auto updater = Make();
  BridgeResult done = updater->download_and_install(CheckOffers(*updater, "0.1.3"), [](const std::string&) {});
  EXPECT_EQ(done.error, "update refused: the signed version does not match the offered one");
  EXPECT_TRUE(Untouched());
}

TEST_F(UpdaterTest, UnreachableOrPlainHttpFeedsFail) {
  auto updater = Make();
  // With the server stopped, the connection fails and check reports it with its prefix.
  server_->stop();
  BridgeResult offline = updater->check();
  EXPECT_FALSE(offline.ok);
  EXPECT_TRUE(offline.error.starts_with("update check failed: ")) << offline.error;

  UpdaterOptions options;
  // Non-loopback HTTP is refused even with loopback HTTP allowed, and loopback HTTP is refused
  // when not allowed; refuse_url rejects both before any connection is made.
  options.endpoint = "http://updates.example.com/releases/stable/latest.json";
  options.allow_loopback_http = true;
  BridgeResult plain = make_updater(options)->check();
  EXPECT_EQ(plain.error, "update check failed: only HTTPS is allowed: " + options.endpoint);
  options.endpoint = "http://127.0.0.1:9/releases/stable/latest.json";
  options.allow_loopback_http = false;
  EXPECT_EQ(make_updater(options)->check().error,
            "update check failed: only HTTPS is allowed: " + options.endpoint);
  EXPECT_TRUE(Untouched());
}

TEST_F(UpdaterTest, APackageReachingOutsideItsFolderOrWithoutTheProgramInstallsNothing) {
  struct Case {
    std::vector<std::tuple<std::string, std::string, int>> entries;
    std::string error;
  } cases[] = {
      {{{"desktop", "new", 0755}, {"../evil", "x", 0644}},
       "install failed: the package holds a path outside its folder: ../evil"},
      {{{"desktop", "new", 0755}, {"/tmp/evil-absolute", "x", 0644}},
       "install failed: the package holds a path outside its folder: /tmp/evil-absolute"},
      {{{"top/readme.txt", "no program here", 0644}},
       "install failed: the package does not hold the program \"desktop\""},
  };
  for (const auto& c : cases) {
    Manifest("0.1.2", "0.1.2", HandMadePackage(c.entries));
    auto updater = Make();
    BridgeResult done = updater->download_and_install(CheckOffers(*updater, "0.1.2"), [](const std::string&) {});
    EXPECT_EQ(done.error, c.error);
    EXPECT_TRUE(Untouched());
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil-absolute"));
  }
}

TEST_F(UpdaterTest, CancelEndsAStalledCheckOrDownloadAndNothingIsInstalled) {
  const std::string cancelled = "update cancelled: the program is closing";
  for (bool stalled_download : {false, true}) {
    SCOPED_TRACE(stalled_download ? "download" : "check");
    // The manifest points the package at the stalled path, so in the download pass the package
    // transfer is the one that stalls.
    Manifest("0.1.2", "0.1.2", Package("0.1.2", "0.1.2"), "/stalled-package.tar.gz");
    UpdaterOptions options;
    options.endpoint = Base() + (stalled_download ? "/releases/stable/latest.json" : "/stalled-manifest.json");
    options.pubkey = base64(read_file(dir_ / "key.pub"));
    options.current_version = "0.1.1";
    options.install_dir = (dir_ / "install").string();
    options.target = "linux-x86_64";
    options.allow_loopback_http = true;
    auto updater = make_updater(options);
    std::uint64_t rid = stalled_download ? CheckOffers(*updater, "0.1.2") : 0;

    BridgeResult result;
    std::thread call([&] {
      result = stalled_download ? updater->download_and_install(rid, [](const std::string&) {})
                                : updater->check();
    });
    // Cancel only once the request is in the server's hands.
    for (int i = 0; i < 6000 && server_->stream_count() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server_->stream_count(), 1u);
    // The broadcast sends package bytes, so that pass cancels a download that has already received
    // data.
    if (stalled_download) server_->broadcast("part of the package");
    updater->cancel();
    call.join();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, cancelled);
    EXPECT_TRUE(Untouched());
    // A cancelled updater starts nothing new.
    EXPECT_EQ(updater->check().error, cancelled);
    EXPECT_EQ(updater->download_and_install(rid, [](const std::string&) {}).error, cancelled);
    // Waits for the server to drop the stream, so the next pass's stream count starts at 0.
    for (int i = 0; i < 6000 && server_->stream_count() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST_F(UpdaterTest, CancelAfterTheDownloadFinishedInstallsNothing) {
  Manifest("0.1.2", "0.1.2", Package("0.1.2", "0.1.2"));
  auto updater = Make();
  std::uint64_t rid = CheckOffers(*updater, "0.1.2");
  // The window closes just as the last byte arrives, before the install.
  BridgeResult done = updater->download_and_install(rid, [&](const std::string& event) {
    // Cancelling during Finished leaves the downloaded and verified package unused: the check
    // before install sees the cancel.
    if (json::parse(event)["event"] == "Finished") updater->cancel();
  });
  EXPECT_EQ(done.error, "update cancelled: the program is closing");
  EXPECT_TRUE(Untouched());
  // install never ran, so no staging folder was created.
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".install.update-")) << e.path();
  }
}

TEST(Minisign, KeyFormsAndBadSignatures) {
  std::string error;
  EXPECT_FALSE(parse_minisign_public_key("not a key", &error).has_value());
  EXPECT_FALSE(error.empty());
  MinisignPublicKey key;
  std::string comment;
  // One line fails the four-line form check before the key is ever used.
  EXPECT_EQ(verify_minisign(key, "m", "one line", &comment), "the signature is not in minisign form");
}

}  // namespace
}  // namespace ordwyn::desktop
