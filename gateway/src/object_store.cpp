/*
 * Keeps the objects of the storage apps on disk and the table of unfinished uploads in memory. An
 * upload passes from begin through put_chunk, in position order, to finish, which turns its part
 * file into a data file plus a JSON record; reference and read_chunk then serve it. One mutex
 * guards both maps, and a lease thread sharing it sleeps until the next lease ends. The private
 * helpers that touch the upload table expect that mutex to be held already. At start the object
 * map is rebuilt from the records on disk.
 */
#include "object_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "time_text.hpp"

namespace quenra::gateway {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The app is part of the key, so an id looked up under another app finds nothing.
std::string object_key(std::string_view app, std::string_view id) { return std::string(app) + "/" + std::string(id); }

// The manifest record whose digest names the object.
json manifest_record(std::string_view app, std::uint64_t length, std::string_view digest) {
  // The id is the digest of this record's text, so a changed field name, value or chunk_size gives
  // the same bytes a new id. The store time is left out for that reason. The order written here
  // does not matter, since nlohmann::json sorts object keys.
  return {{"kind", "quenra-object-manifest-v1"},
          {"app", app},
          {"chunk_size", chunk_size},
          {"length", length},
          {"digest", digest}};
}

// Needs an id that starts with digest_prefix; substr throws on one shorter than the prefix.
// Callers check the id with is_digest_string or have just computed it.
std::string file_stem(std::string_view object_id) { return std::string(object_id.substr(digest_prefix.size())); }

// The length is counted from the bytes read, so finish can compare it with the size promised at
// begin.
struct file_digest {
  std::uint64_t length = 0;
  std::string digest;
};

// Hashes the file block by block, so memory use stays at one block whatever the object's size. On
// a failed read it returns nothing, and finish words its error from errno.
std::optional<file_digest> digest_of_file(int fd) {
  constexpr std::size_t block = 1024 * 1024;
  std::string buffer(block, '\0');
  sha256_stream hasher;
  file_digest result;
  for (;;) {
    // The running length doubles as the read offset, so an interrupted read is simply repeated at
    // the same place.
    ssize_t n = ::pread(fd, buffer.data(), block, static_cast<off_t>(result.length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    result.length += static_cast<std::uint64_t>(n);
  }
  result.digest = hasher.finish();
  return result;
}

} // namespace

// The id goes out under two names, object and manifest_digest, with the same value.
json object_info::to_json() const {
  return {{"object", id},
          {"manifest_digest", id},
          {"app", app},
          {"length", length},
          {"digest", digest},
          {"chunk_size", chunk_size},
          {"chunks", chunk_count()},
          {"stored_at", stored_at}};
}

object_store::object_store(fs::path root, upload_limits limits) : m_root(std::move(root)), m_limits(limits) {
  // The folders must exist before the sweep below and load_objects iterate over them, as
  // directory_iterator throws on a missing one.
  fs::create_directories(uploads_dir());
  for (auto app : storage_apps) fs::create_directories(app_dir(app));
  // Leases do not outlive the process: partial uploads of an earlier run are gone.
  for (const auto& entry : fs::directory_iterator(uploads_dir())) fs::remove(entry.path());
  // Runs without the mutex, which is fine only while the lease thread has not been started.
  load_objects();
  m_lease_thread = std::jthread([this](std::stop_token stop) { expire_leases(stop); });
}

// The stop request also ends the thread's wait, since that wait was given the stop token. Part
// files of open uploads stay on disk until the next start sweeps them.
object_store::~object_store() {
  m_lease_thread.request_stop();
  if (m_lease_thread.joinable()) m_lease_thread.join();
}

// Holds the mutex except while waiting, so the sweep and the search for the next deadline see one
// unchanged table.
void object_store::expire_leases(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  while (!stop.stop_requested()) {
    drop_expired_uploads();
    // With no uploads the thread still wakes once an hour; otherwise the earliest lease end sets
    // the time.
    auto next = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (const auto& [id, upload] : m_uploads) next = std::min(next, upload.expires);
    // Taken under the lock, so a change made by begin after this point ends the wait. Example:
    // while the thread sleeps towards a lease 3600 seconds away, a 60 second one begins, the
    // number moves on and the deadline is worked out again.
    auto seen = m_lease_generation;
    m_lease_changed.wait_until(lock, stop, next, [&] { return m_lease_generation != seen; });
  }
}

void object_store::remove_leftovers(std::string_view app) {
  // Paths are gathered first and removed afterwards, so the folder does not change while it is
  // being iterated.
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(app_dir(app))) {
    const auto& path = entry.path();
    // A temp file was never renamed; a data file without its record was moved into place by a
    // run that ended before it wrote the record, and nothing names it.
    if (path.filename().string().starts_with(".tmp-") ||
        (path.extension() == ".data" && !fs::exists(fs::path(path).replace_extension(".json"))))
      leftovers.push_back(path);
  }
  for (const auto& path : leftovers) fs::remove(path);
}

// Leftovers go first, then each record is checked for form and for its data file; the data itself
// is not hashed again. The app is taken from the folder, not from the record.
void object_store::load_objects() {
  for (auto app : storage_apps) {
    remove_leftovers(app);
    for (const auto& entry : fs::directory_iterator(app_dir(app))) {
      if (entry.path().extension() != ".json") continue;
      auto text = read_whole_file(entry.path());
      if (!text) continue;
      // The false argument makes a broken record come back as a discarded value instead of an
      // exception, so it is skipped and the start goes on.
      auto meta = json::parse(*text, nullptr, false);
      if (meta.is_discarded() || !meta.contains("manifest_digest")) continue;
      object_info info{std::string(app), meta.value("manifest_digest", ""), meta.value("length", std::uint64_t{0}),
                       meta.value("digest", ""), meta.value("stored_at", "")};
      // The digest check has to come first, because file_stem cuts off a prefix it takes for
      // granted.
      if (!is_digest_string(info.id) || !fs::exists(app_dir(app) / (file_stem(info.id) + ".data"))) continue;
      // The key is a finished string before emplace moves info, so using info.id in the same call
      // is sound.
      m_objects.emplace(object_key(app, info.id), std::move(info));
    }
  }
}

// A lease that ends exactly now counts as over. Removal errors are ignored, so the entry leaves
// the table even if its file is already gone.
void object_store::drop_expired_uploads() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = m_uploads.begin(); it != m_uploads.end();) {
    if (it->second.expires <= now) {
      std::error_code ignored;
      fs::remove(it->second.part_path, ignored);
      it = m_uploads.erase(it);
    } else {
      ++it;
    }
  }
}

// Does nothing for an unknown id. Any reference or pointer to the upload's state is dead
// afterwards, so callers return without using it again.
void object_store::discard_upload(std::string_view upload) {
  auto it = m_uploads.find(upload);
  if (it == m_uploads.end()) return;
  std::error_code ignored;
  fs::remove(it->second.part_path, ignored);
  m_uploads.erase(it);
}

// Tests just the upload with the oldest last call: if that one is not idle long enough, no other
// can be. With the default limit, 299 seconds idle refuses the newcomer and 300 makes room.
bool object_store::evict_longest_idle() {
  auto idle = std::min_element(m_uploads.begin(), m_uploads.end(),
                               [](const auto& a, const auto& b) { return a.second.last_call < b.second.last_call; });
  if (idle == m_uploads.end() ||
      std::chrono::steady_clock::now() - idle->second.last_call < m_limits.idle_before_eviction)
    return false;
  std::error_code ignored;
  fs::remove(idle->second.part_path, ignored);
  m_uploads.erase(idle);
  return true;
}

// An upload of another app gets the same answer as an unknown one. The pointer leads into
// m_uploads and holds only while the mutex is held and the entry is not erased.
outcome<object_store::upload_state*> object_store::live_upload(std::string_view app, std::string_view upload) {
  auto it = m_uploads.find(upload);
  if (it == m_uploads.end() || it->second.app != app)
    return failure{"unknown upload " + std::string(upload) + " in " + std::string(app)};
  // The lease thread may not have woken yet, so the deadline is checked here as well.
  if (it->second.expires <= std::chrono::steady_clock::now()) {
    discard_upload(upload);
    return failure{"the lease of upload " + std::string(upload) + " has expired"};
  }
  return &it->second;
}

outcome<json> object_store::begin(std::string_view app, const upload_request& request) {
  // The id becomes the name of the part file below, so its form is checked before anything is
  // built from it.
  if (!is_uuid(request.upload)) return failure{"upload must be a UUID"};
  if (!is_digest_string(request.digest)) return failure{"digest must be \"sha256:\" and 64 lowercase hex digits"};
  // A size of 0 is accepted: it makes 0 chunks, and finish can follow at once.
  if (request.size > max_object_size)
    return failure{"size " + std::to_string(request.size) + " is over the limit of " + std::to_string(max_object_size) +
                   " bytes"};
  if (request.ttl_seconds < 1 || request.ttl_seconds > max_lease_seconds)
    return failure{"ttl must be from 1 to " + std::to_string(max_lease_seconds) + " seconds"};

  std::lock_guard lock(m_mutex);
  // Expired uploads go first, so they neither block their id from being used again nor count
  // towards the limit.
  drop_expired_uploads();
  if (m_uploads.contains(request.upload)) return failure{"upload " + request.upload + " has already begun"};
  if (m_uploads.size() >= m_limits.max_open && !evict_longest_idle())
    return failure{"too many unfinished uploads (" + std::to_string(m_limits.max_open) +
                   "); finish one or wait for a lease to run out"};

  // A longer request is shortened, not refused: with the default limit, 86400 seconds asked for
  // become 3600, and the reply tells the client so.
  auto granted = std::min(request.ttl_seconds, m_limits.max_granted_seconds);
  auto now = std::chrono::steady_clock::now();
  upload_state state;
  state.app = std::string(app);
  state.size = request.size;
  state.digest = request.digest;
  state.expires = now + std::chrono::seconds(granted);
  state.last_call = now;
  state.part_path = uploads_dir() / (request.upload + ".part");
  {
    // Creates the empty file and closes it again. The table entry is added only after this worked,
    // so put_chunk can open the file without creating it.
    unique_fd file(::open(state.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return failure{std::string("cannot create the upload file: ") + std::strerror(errno)};
  }
  // Must be worked out before the emplace, or the new lease would be compared with itself and
  // never be sooner. On an empty table all_of is true, so a first upload wakes the thread too.
  bool soonest = std::all_of(m_uploads.begin(), m_uploads.end(),
                             [&](const auto& other) { return state.expires < other.second.expires; });
  m_uploads.emplace(request.upload, std::move(state));
  if (soonest) {
    m_lease_generation += 1;
    m_lease_changed.notify_all();
  }

  // Wall-clock time is for the client to read; expiry itself is decided on the steady clock, which
  // clock changes do not move.
  auto expires_at = std::chrono::system_clock::now() + std::chrono::seconds(granted);
  return json{{"upload", request.upload}, {"app", app},
              {"size", request.size},     {"digest", request.digest},
              {"chunk_size", chunk_size}, {"chunks", (request.size + chunk_size - 1) / chunk_size},
              {"lease_seconds", granted}, {"lease_expires_at", utc_text(expires_at)}};
}

outcome<json> object_store::put_chunk(std::string_view app, std::string_view upload, std::int64_t position,
                                      std::string_view chunk_digest, std::string_view data) {
  std::lock_guard lock(m_mutex);
  auto found = live_upload(app, upload);
  if (!found.ok()) return failure{found.error()};
  upload_state& state = *found.value();

  // Rounds up: 40000 bytes give (40000 + 16383) / 16384 = 3 chunks.
  auto chunks = static_cast<std::int64_t>((state.size + chunk_size - 1) / chunk_size);
  if (position < 0 || position >= chunks)
    return failure{"position " + std::to_string(position) + " is past the end of the object (" +
                   std::to_string(chunks) + " chunks)"};
  // Sending an already accepted chunk again is refused too, as next_position has moved past it.
  if (position != state.next_position)
    return failure{"chunk out of order: expected position " + std::to_string(state.next_position) + ", got " +
                   std::to_string(position)};
  // Each chunk but the last must be full. For 40000 bytes, position 2 finds 32768 received and
  // must bring exactly 7232.
  std::uint64_t expected = std::min<std::uint64_t>(chunk_size, state.size - state.received);
  if (data.size() != expected)
    return failure{"chunk " + std::to_string(position) + " has " + std::to_string(data.size()) + " bytes; expected " +
                   std::to_string(expected)};
  // Checked before the file is touched, so a damaged chunk changes nothing and can be sent again
  // at the same position.
  if (sha256_digest(data) != chunk_digest)
    return failure{"chunk " + std::to_string(position) + " does not match its digest"};
  unique_fd file(::open(state.part_path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file) return failure{std::string("cannot open the upload file: ") + std::strerror(errno)};
  // A write that fails half-way (disk full, file size limit) must leave nothing a retry
  // would land after.
  if (!write_all_at(file.get(), data, state.received)) {
    // The text is taken now because ftruncate may overwrite errno.
    std::string reason = std::strerror(errno);
    if (::ftruncate(file.get(), static_cast<off_t>(state.received)) != 0) {
      discard_upload(upload);
      return failure{"cannot store the chunk (" + reason + ") nor undo it; the upload is discarded"};
    }
    return failure{"cannot store the chunk: " + reason};
  }

  // The counters move only after a complete write, which keeps received equal to the bytes the
  // part file should hold.
  state.received += data.size();
  state.next_position += 1;
  // Puts off eviction but not the lease end: expires stays as begin set it.
  state.last_call = std::chrono::steady_clock::now();
  return json{{"upload", upload}, {"position", position}, {"received", state.received}, {"size", state.size}};
}

// The mutex is held throughout, including the hashing, so other calls that need it wait until this
// one ends.
outcome<object_info> object_store::finish(std::string_view app, std::string_view upload) {
  std::lock_guard lock(m_mutex);
  auto found = live_upload(app, upload);
  if (!found.ok()) return failure{found.error()};
  upload_state& state = *found.value();

  if (state.received != state.size)
    return failure{"upload is incomplete: " + std::to_string(state.received) + " of " + std::to_string(state.size) +
                   " bytes received"};
  unique_fd file(::open(state.part_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return failure{std::string("cannot open the upload file: ") + std::strerror(errno)};
  // What is on disk is what will be served: check it, not what was received.
  auto stored = digest_of_file(file.get());
  if (!stored) return failure{std::string("cannot read the upload back: ") + std::strerror(errno)};
  // A retry would read the same wrong bytes, so the upload is dropped; a failed read above keeps
  // it.
  if (stored->length != state.size || stored->digest != state.digest) {
    discard_upload(upload);
    return failure{"the uploaded bytes do not match the digest given at begin; the upload is discarded"};
  }
  const std::string& digest = stored->digest;

  json manifest = manifest_record(app, state.size, digest);
  // The id comes from the compact dump of the manifest. The indented dump written to disk below
  // plays no part in it.
  object_info info{std::string(app), sha256_digest(manifest.dump()), state.size, digest, utc_now_text()};
  auto key = object_key(app, info.id);
  // The client gets the earlier object, with its first stored_at, and the new copy is dropped.
  if (auto existing = m_objects.find(key); existing != m_objects.end()) {
    discard_upload(upload); // same bytes already stored
    return existing->second;
  }

  // Data first, then the record that makes it visible: a crash in between leaves nothing readable.
  // A step that fails (a full disk) leaves the upload as it was, so the finish can be retried
  // once there is room; only the lease ending takes it away.
  if (::fsync(file.get()) != 0) return failure{std::string("cannot sync the object: ") + std::strerror(errno)};
  auto dir = app_dir(app);
  auto data_path = dir / (file_stem(info.id) + ".data");
  if (::rename(state.part_path.c_str(), data_path.c_str()) != 0)
    return failure{std::string("cannot move the object into place: ") + std::strerror(errno)};
  sync_folder(dir);
  // load_objects reads these names back, except manifest, so renaming one affects records already
  // on disk.
  json meta = {{"manifest_digest", info.id},
               {"manifest", manifest},
               {"length", info.length},
               {"digest", info.digest},
               {"stored_at", info.stored_at}};
  auto written = write_file_atomically(dir / (file_stem(info.id) + ".json"), meta.dump(2));
  if (!written.ok()) {
    // Without its record the data file is nothing a reader can reach: it goes back to being the
    // upload's part file (a rename needs no room); should even that fail, it is removed now, not
    // at the next start (a full disk needs the room), and the upload with it.
    if (::rename(data_path.c_str(), state.part_path.c_str()) == 0) return failure{written.error()};
    std::error_code ignored;
    fs::remove(data_path, ignored);
    discard_upload(upload);
    return failure{written.error() + "; the upload is discarded"};
  }

  // From here state refers to an erased entry and must not be used. The part file needs no
  // removal, having become the data file.
  m_uploads.erase(std::string(upload));
  m_objects.emplace(key, info);
  return info;
}

// Returns a copy made under the lock, so the caller can use it after the mutex is released.
outcome<object_info> object_store::reference(std::string_view app, std::string_view object_id) const {
  if (!is_digest_string(object_id)) return failure{"object must be a manifest digest (\"sha256:\" and 64 hex digits)"};
  std::lock_guard lock(m_mutex);
  auto it = m_objects.find(object_key(app, object_id));
  if (it == m_objects.end()) return failure{"no object " + std::string(object_id) + " in " + std::string(app)};
  return it->second;
}

outcome<std::string> object_store::read_chunk(std::string_view app, std::string_view object_id,
                                              std::int64_t position) const {
  // reference takes and releases the mutex itself; holding it here would lock it twice. The disk
  // read below then runs without blocking other calls.
  auto info = reference(app, object_id);
  if (!info.ok()) return failure{info.error()};
  auto chunks = static_cast<std::int64_t>(info.value().chunk_count());
  // An empty object has 0 chunks, so each position is refused and the subtraction below cannot
  // wrap.
  if (position < 0 || position >= chunks)
    return failure{"position " + std::to_string(position) + " is past the end of the object (" +
                   std::to_string(chunks) + " chunks)"};
  // For a 40000 byte object, position 2 starts at 32768 and gives the last 7232 bytes.
  auto offset = static_cast<std::uint64_t>(position) * chunk_size;
  std::string data(std::min<std::uint64_t>(chunk_size, info.value().length - offset), '\0');
  auto path = app_dir(app) / (file_stem(object_id) + ".data");
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failure{std::string("cannot open the object: ") + std::strerror(errno)};
  std::size_t done_bytes = 0;
  while (done_bytes < data.size()) {
    ssize_t n =
        ::pread(fd.get(), data.data() + done_bytes, data.size() - done_bytes, static_cast<off_t>(offset + done_bytes));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; without this exit the loop would ask for the same bytes for
    // ever.
    if (n <= 0) return failure{"the stored object is shorter than its record"};
    done_bytes += static_cast<std::size_t>(n);
  }
  return data;
}

// Goes through the objects of all apps. The map is sorted by app and id, so the result comes out
// in id order.
std::vector<object_info> object_store::list(std::string_view app) const {
  std::lock_guard lock(m_mutex);
  std::vector<object_info> out;
  for (const auto& [key, info] : m_objects)
    if (info.app == app) out.push_back(info);
  return out;
}

json object_store::stats() const {
  std::lock_guard lock(m_mutex);
  json apps = json::object();
  // Seeded with zeros, so an app without objects still appears in the answer.
  for (auto app : storage_apps) apps[std::string(app)] = {{"objects", 0}, {"bytes", 0}};
  for (const auto& [key, info] : m_objects) {
    auto& entry = apps[info.app];
    entry["objects"] = entry["objects"].get<std::uint64_t>() + 1;
    entry["bytes"] = entry["bytes"].get<std::uint64_t>() + info.length;
  }
  // open_uploads covers all apps together and may include a lease that has ended but has not been
  // swept yet.
  return {{"apps", apps}, {"open_uploads", m_uploads.size()}, {"chunk_size", chunk_size}};
}

} // namespace quenra::gateway
