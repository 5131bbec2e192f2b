/*
 * Declares a store whose threads and pages live in one JSON value behind one mutex, and the
 * function that offers it as tools.
 */
#pragma once
// A small forum and wiki kept in one JSON file, with their tools.
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "outcome.hpp"
#include "tool_registry.hpp"

namespace quenra::gateway {

class forum_store {
public:
  forum_store(std::filesystem::path file, std::string author);

  nlohmann::json boards() const;
  nlohmann::json threads(const std::string& board) const;
  outcome<nlohmann::json> thread(const std::string& id) const;
  outcome<nlohmann::json> create_thread(const std::string& board, const std::string& title, const std::string& body);
  outcome<nlohmann::json> reply(const std::string& thread_id, const std::string& body);
  outcome<nlohmann::json> wiki_page(const std::string& slug) const;
  outcome<nlohmann::json> put_wiki_page(const std::string& slug, const std::string& text);
  std::size_t thread_count() const;

private:
  outcome<done> save(); // with m_mutex held

  std::filesystem::path m_file;
  std::string m_author;
  mutable std::mutex m_mutex;
  // An object with threads (an array, oldest first), wiki (pages keyed by slug) and next_id (the
  // number for the next thread). Guarded by m_mutex and written to m_file after each change.
  nlohmann::json m_data;
};

void add_forum_tools(tool_registry& registry, forum_store& forum);

} // namespace quenra::gateway
