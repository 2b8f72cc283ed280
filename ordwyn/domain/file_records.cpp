/*
 * Builds, copies and converts the three validated file records, and every route into a record ends
 * in its create. from_json reads each declared field with a RecordReader and lets finish() report
 * failures before passing the values on. with_sha256 and evolve copy fields(), change some of them
 * and call create again. evolve_json goes out through to_json, overlays the changes and comes back
 * through from_json. create gathers field errors in a FieldErrors and throws them together before
 * any object exists, and it fills in absent ids and discovery times.
 */
#include "ordwyn/domain/file_records.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ordwyn/domain/record_reader.h"
#include "ordwyn/domain/text_case.h"
#include "ordwyn/domain/validation_error.h"

namespace ordwyn {

namespace {

// Takes the names by value and sorts the copy, so messages list names alphabetically; for example
// {id, colour} gives "['colour', 'id']".
std::string quoted_name_list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

}  // namespace


// ---------------------------------------------------------------------------
// DiscoveredFile

DiscoveredFile DiscoveredFile::create(DiscoveredFileFields fields) {
  // Each check runs on its own and records its field, so one throw can name several fields, e.g.
  // path, size_bytes and sha256 together.
  FieldErrors errors("DiscoveredFile");
  errors.check("path", [&] { ensure_absolute_path(fields.path); });
  errors.check("size_bytes", [&] { ensure_count(fields.size_bytes); });
  // An absent digest is valid and is not checked; only a present one must pass.
  if (fields.sha256) errors.check("sha256", [&] { ensure_sha256(*fields.sha256); });
  errors.throw_if_any();

  DiscoveredFile file;
  // An absent id becomes a fresh version 4 UUID, so two creates from equal fields differ;
  // with_sha256 passes the old id through fields() and keeps it.
  file.id_ = fields.id ? *fields.id : Uuid::new_v4();
  file.path_ = std::move(fields.path);
  file.size_bytes_ = fields.size_bytes;
  file.sha256_ = std::move(fields.sha256);
  file.created_at_ = fields.created_at;
  file.modified_at_ = fields.modified_at;
  // The clock is read only when no time was given, so a record rebuilt from fields() or JSON keeps
  // its original discovery time.
  file.discovered_at_ = fields.discovered_at ? *fields.discovered_at : UtcTime::now();
  file.discovered_by_scan_id_ = fields.discovered_by_scan_id;
  file.managed_root_id_ = fields.managed_root_id;
  return file;
}

DiscoveredFile DiscoveredFile::from_json(const Json& object) {
  // This list is the full set of accepted names; tests show a name outside it is refused even with
  // a null value.
  RecordReader r(object, "DiscoveredFile",
                 {"id", "path", "size_bytes", "sha256", "created_at", "modified_at",
                  "discovered_at", "discovered_by_scan_id", "managed_root_id"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto path = r.required<Path>("path", read_absolute_path);
  auto size_bytes = r.required<std::int64_t>("size_bytes", read_count);
  auto sha256 = r.absent_by_default<std::string>("sha256", read_sha256);
  auto created_at = r.required<UtcTime>("created_at", read_time);
  auto modified_at = r.required<UtcTime>("modified_at", read_time);
  auto discovered_at = r.with_default<UtcTime>("discovered_at", read_time);
  auto scan_id = r.absent_by_default<Uuid>("discovered_by_scan_id", read_uuid);
  auto root_id = r.absent_by_default<Uuid>("managed_root_id", read_uuid);
  // finish() runs before the dereferences below; tests show a missing or unreadable required field
  // is reported here rather than reaching them.
  r.finish();
  return create(DiscoveredFileFields{
      .id = id,
      .path = *path,
      .size_bytes = *size_bytes,
      .sha256 = sha256,
      .created_at = *created_at,
      .modified_at = *modified_at,
      .discovered_at = discovered_at,
      .discovered_by_scan_id = scan_id,
      .managed_root_id = root_id,
  });
}

Json DiscoveredFile::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["path"] = path_.native();
  out["size_bytes"] = size_bytes_;
  // Absent optionals are written as JSON null, which from_json reads back as absent, so the object
  // round-trips.
  out["sha256"] = text_or_null(sha256_);
  // payload_text writes the instant in UTC: a time given as 11:00+02:00 comes back as 09:00+00:00.
  out["created_at"] = created_at_.payload_text();
  out["modified_at"] = modified_at_.payload_text();
  out["discovered_at"] = discovered_at_.payload_text();
  out["discovered_by_scan_id"] = uuid_or_null(discovered_by_scan_id_);
  out["managed_root_id"] = uuid_or_null(managed_root_id_);
  return out;
}

DiscoveredFileFields DiscoveredFile::fields() const {
  return DiscoveredFileFields{
      .id = id_,
      .path = path_,
      .size_bytes = size_bytes_,
      .sha256 = sha256_,
      .created_at = created_at_,
      .modified_at = modified_at_,
      .discovered_at = discovered_at_,
      .discovered_by_scan_id = discovered_by_scan_id_,
      .managed_root_id = managed_root_id_,
  };
}

// Goes through create, so the new digest is checked; one upper-case character makes it throw. The
// receiver is left unchanged.
DiscoveredFile DiscoveredFile::with_sha256(const std::string& sha256) const {
  DiscoveredFileFields next = fields();
  next.sha256 = sha256;
  return create(std::move(next));
}

// Trailing slashes are skipped first. For "/a/b.TXT/", end is 7 (the final 'T') and the previous
// '/' is at 2, so the 5 characters from 3 give "b.TXT".
std::string DiscoveredFile::filename() const {
  const std::string& text = path_.native();
  std::size_t end = text.find_last_not_of('/');
  if (end == std::string::npos) return "";
  std::size_t slash = text.rfind('/', end);
  std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return text.substr(begin, end + 1 - begin);
}

std::string DiscoveredFile::extension() const {
  std::string name = filename();
  std::size_t dot = name.rfind('.');
  // A dot at 0 marks a hidden name like ".bashrc", and a dot at the end ("notas.") has nothing
  // after it; both yield "". In "..x" the last dot is at 1, which yields "x".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  // Full Unicode lowering can change the byte length; one test suffix of 2 bytes lowers to 3.
  return unicode_lower(std::string_view(name).substr(dot + 1));
}

// ---------------------------------------------------------------------------
// ScanRun

ScanRun ScanRun::create(ScanRunFields fields) {
  FieldErrors errors("ScanRun");
  errors.check("root_path", [&] { ensure_absolute_path(fields.root_path); });
  errors.check("files_discovered", [&] { ensure_count(fields.files_discovered); });
  // Throwing here keeps the cross-field rules off bad fields: a relative root with status
  // completed and no end time reports only root_path and files_discovered.
  errors.throw_if_any();

  // Cross-field rules, in order; the second cannot fail when the first did.
  bool finished = fields.status == ScanStatus::completed || fields.status == ScanStatus::failed;
  if (finished && !fields.completed_at) {
    errors.add("completed_at", "completed_at must be set when status is COMPLETED or FAILED");
  } else if (fields.completed_at && *fields.completed_at < fields.started_at) {
    errors.add("completed_at", "completed_at cannot be before started_at");
  }
  errors.throw_if_any();

  ScanRun run;
  run.id_ = fields.id ? *fields.id : Uuid::new_v4();
  run.root_path_ = std::move(fields.root_path);
  run.started_at_ = fields.started_at;
  run.completed_at_ = fields.completed_at;
  run.files_discovered_ = fields.files_discovered;
  run.status_ = fields.status;
  return run;
}

ScanRun ScanRun::from_json(const Json& object) {
  RecordReader r(object, "ScanRun",
                 {"id", "root_path", "started_at", "completed_at", "files_discovered", "status"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto root_path = r.required<Path>("root_path", read_absolute_path);
  auto started_at = r.required<UtcTime>("started_at", read_time);
  auto completed_at = r.absent_by_default<UtcTime>("completed_at", read_time);
  // Left-out files_discovered and status become 0 and pending below.
  auto files_discovered = r.with_default<std::int64_t>("files_discovered", read_count);
  auto status = r.with_default<ScanStatus>("status", read_enum<ScanStatus>);
  r.finish();
  return create(ScanRunFields{
      .id = id,
      .root_path = *root_path,
      .started_at = *started_at,
      .completed_at = completed_at,
      .files_discovered = files_discovered.value_or(0),
      .status = status.value_or(ScanStatus::pending),
  });
}

Json ScanRun::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["root_path"] = root_path_.native();
  out["started_at"] = started_at_.payload_text();
  out["completed_at"] = time_or_null(completed_at_);
  out["files_discovered"] = files_discovered_;
  // Written as its EnumText text; from_json refuses other casings such as "COMPLETED".
  out["status"] = to_string(status_);
  return out;
}

ScanRunFields ScanRun::fields() const {
  return ScanRunFields{
      .id = id_,
      .root_path = root_path_,
      .started_at = started_at_,
      .completed_at = completed_at_,
      .files_discovered = files_discovered_,
      .status = status_,
  };
}

// Only present members are laid over this snapshot; id, root_path and started_at always carry
// over.
ScanRun ScanRun::evolve(const ScanRunChanges& changes) const {
  ScanRunFields next = fields();
  if (changes.status) next.status = *changes.status;
  // The inner optional is assigned as it is, so a present but empty change clears completed_at.
  if (changes.completed_at) next.completed_at = *changes.completed_at;
  if (changes.files_discovered) next.files_discovered = *changes.files_discovered;
  // A single create covers all the changes: status completed without completed_at throws even
  // alongside a valid files_discovered change.
  return create(std::move(next));
}

ScanRun ScanRun::evolve_json(const Json& changes) const {
  if (!changes.is_object()) throw std::invalid_argument("evolve() changes must be a JSON object");
  std::vector<std::string> refused;
  // Every name is checked before any value is read, so a refused name wins over an invalid value
  // in the same object.
  for (const auto& [name, value] : changes.items()) {
    if (std::find(EVOLVABLE_FIELDS.begin(), EVOLVABLE_FIELDS.end(), name) == EVOLVABLE_FIELDS.end()) {
      refused.push_back(name);
    }
  }
  if (!refused.empty()) {
    std::vector<std::string> allowed(EVOLVABLE_FIELDS.begin(), EVOLVABLE_FIELDS.end());
    throw std::invalid_argument("evolve() cannot modify " + quoted_name_list(std::move(refused)) +
                                "; only " + quoted_name_list(std::move(allowed)) +
                                " may be changed");
  }
  // Going through JSON reuses from_json's readers, so change values are parsed like stored ones. A
  // completed_at at +02:00 is normalized, null clears it, and the carried fields come back
  // unchanged from to_json.
  Json next = to_json();
  for (const auto& [name, value] : changes.items()) next[name] = value;
  return from_json(next);
}

// ---------------------------------------------------------------------------
// ManagedRoot

ManagedRoot ManagedRoot::create(ManagedRootFields fields) {
  FieldErrors errors("ManagedRoot");
  // Only the path is checked; removed_at is not compared with created_at.
  errors.check("path", [&] { ensure_absolute_path(fields.path); });
  errors.throw_if_any();

  ManagedRoot root;
  root.id_ = fields.id ? *fields.id : Uuid::new_v4();
  root.path_ = std::move(fields.path);
  root.created_at_ = fields.created_at;
  root.removed_at_ = fields.removed_at;
  root.reparse_target_ = std::move(fields.reparse_target);
  return root;
}

ManagedRoot ManagedRoot::from_json(const Json& object) {
  RecordReader r(object, "ManagedRoot", {"id", "path", "created_at", "removed_at", "reparse_target"});
  auto id = r.with_default<Uuid>("id", read_uuid);
  auto path = r.required<Path>("path", read_absolute_path);
  auto created_at = r.required<UtcTime>("created_at", read_time);
  auto removed_at = r.absent_by_default<UtcTime>("removed_at", read_time);
  auto reparse_target = r.absent_by_default<std::string>("reparse_target", read_text);
  r.finish();
  return create(ManagedRootFields{
      .id = id,
      .path = *path,
      .created_at = *created_at,
      .removed_at = removed_at,
      .reparse_target = reparse_target,
  });
}

Json ManagedRoot::to_json() const {
  Json out = Json::object();
  out["id"] = id_.str();
  out["path"] = path_.native();
  out["created_at"] = created_at_.payload_text();
  out["removed_at"] = time_or_null(removed_at_);
  out["reparse_target"] = text_or_null(reparse_target_);
  return out;
}

ManagedRootFields ManagedRoot::fields() const {
  return ManagedRootFields{
      .id = id_,
      .path = path_,
      .created_at = created_at_,
      .removed_at = removed_at_,
      .reparse_target = reparse_target_,
  };
}

}  // namespace ordwyn
