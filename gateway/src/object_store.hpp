#pragma once
// Chunked, digest-checked object store of the storage apps, kept on disk.
//
// An upload is leased for `ttl` seconds and receives its chunks strictly in order into a
// partial file, each at its own offset (the file is opened per chunk, so an unfinished upload
// holds no descriptor; see upload_limits for how many leases and how long, and a lease's file is
// removed when the lease runs out); finish checks size and whole digest of the bytes on
// disk, then moves the object into place atomically; a finish that fails on the way (a full disk)
// keeps the upload for a retry. An object's id is the digest of its manifest record, so the same
// bytes in the same app always get the same id.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "atomic_file.hpp"
#include "digest.hpp"
#include "outcome.hpp"

namespace quenra::gateway {

inline constexpr std::size_t chunk_size = 16384;
inline constexpr std::uint64_t max_object_size = 256ull * 1024 * 1024;
inline constexpr std::int64_t max_lease_seconds = 7 * 24 * 3600; // the most a client may ask for
inline constexpr std::size_t max_open_uploads = 512;

// How long and how many unfinished uploads the store keeps.
struct upload_limits {
  std::int64_t max_granted_seconds = 3600; // a longer lease asked for is granted this long
  std::size_t max_open = max_open_uploads;
  // When the table is full, the upload that has taken no call for the longest time goes to make
  // room for a new one, once it has been idle this long; until then a new upload is refused.
  std::chrono::seconds idle_before_eviction{300};
};
inline constexpr std::array<std::string_view, 3> storage_apps = {"keldfs", "pakko", "holm"};

struct object_info {
  std::string app;
  std::string id; // manifest digest
  std::uint64_t length = 0;
  std::string digest;
  std::string stored_at;

  std::uint64_t chunk_count() const { return (length + chunk_size - 1) / chunk_size; }
  nlohmann::json to_json() const;
};

struct upload_request {
  std::string upload;
  std::uint64_t size = 0;
  std::string digest;
  std::int64_t ttl_seconds = 3600;
};

class object_store {
public:
  explicit object_store(std::filesystem::path root, upload_limits limits = {});
  ~object_store();
  object_store(const object_store&) = delete;
  object_store& operator=(const object_store&) = delete;

  outcome<nlohmann::json> begin(std::string_view app, const upload_request& request);
  outcome<nlohmann::json> put_chunk(std::string_view app, std::string_view upload, std::int64_t position,
                                    std::string_view chunk_digest, std::string_view data);
  outcome<object_info> finish(std::string_view app, std::string_view upload);
  outcome<object_info> reference(std::string_view app, std::string_view object_id) const;
  outcome<std::string> read_chunk(std::string_view app, std::string_view object_id, std::int64_t position) const;
  std::vector<object_info> list(std::string_view app) const;
  nlohmann::json stats() const;

private:
  struct upload_state {
    std::string app;
    std::uint64_t size = 0;
    std::string digest;
    std::chrono::steady_clock::time_point expires;
    std::chrono::steady_clock::time_point last_call; // begin, or the last chunk taken
    std::uint64_t received = 0;
    std::int64_t next_position = 0;
    std::filesystem::path part_path;
  };

  std::filesystem::path app_dir(std::string_view app) const { return m_root / "objects" / std::string(app); }
  std::filesystem::path uploads_dir() const { return m_root / "uploads"; }
  void load_objects();
  void remove_leftovers(std::string_view app);
  void drop_expired_uploads();
  void expire_leases(std::stop_token stop); // the lease thread
  outcome<upload_state*> live_upload(std::string_view app, std::string_view upload);
  void discard_upload(std::string_view upload);
  bool evict_longest_idle(); // when the table is full

  std::filesystem::path m_root;
  upload_limits m_limits;
  mutable std::mutex m_mutex;
  std::map<std::string, upload_state, std::less<>> m_uploads;
  std::map<std::string, object_info, std::less<>> m_objects; // key: app + "/" + id
  std::condition_variable_any m_lease_changed;
  std::uint64_t m_lease_generation = 0; // a lease that ends sooner than the others has begun
  std::jthread m_lease_thread;          // last: it uses the members above
};

} // namespace quenra::gateway
