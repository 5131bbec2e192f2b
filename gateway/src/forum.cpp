/*
 * Keeps threads and wiki pages in one JSON value in memory, loaded from a file at construction,
 * and offers them as tools. Methods that touch this value take the same mutex. Each writer changes
 * the value and then rewrites the whole file before it answers, so the cost of one post grows with
 * the store. The tool handlers pull arguments out of the call, run a store method and turn what it
 * answers into a tool result.
 */
#include "forum.hpp"

#include <algorithm>

#include "atomic_file.hpp"
#include "time_text.hpp"

namespace quenra::gateway {
namespace {

using nlohmann::json;

const json board_list = json::array({"general", "node-operators", "development"});

bool is_board(const std::string& board) {
  return std::find(board_list.begin(), board_list.end(), board) != board_list.end();
}

json text_schema(std::string description, int max_length) {
  return {{"type", "string"}, {"minLength", 1}, {"maxLength", max_length}, {"description", std::move(description)}};
}

} // namespace

forum_store::forum_store(std::filesystem::path file, std::string author)
    : m_file(std::move(file)), m_author(std::move(author)) {
  // With exceptions off, parse gives a discarded value for invalid text. That is not an object, so
  // a missing or invalid file leads to the empty layout. A stored object is taken as it is, so it
  // must carry threads, wiki and next_id.
  auto stored = json::parse(read_whole_file(m_file).value_or(""), nullptr, false);
  m_data = stored.is_object() ? stored : json{{"threads", json::array()}, {"wiki", json::object()}, {"next_id", 1}};
}

outcome<done> forum_store::save() { return write_file_atomically(m_file, m_data.dump(2)); }

// Needs no lock: board_list is constant and m_data is not touched.
json forum_store::boards() const { return {{"boards", board_list}}; }

// An empty board means all boards. An unknown one gives an empty list with count 0, not a failure.
// In this summary posts is the number of posts, not their text.
json forum_store::threads(const std::string& board) const {
  std::lock_guard lock(m_mutex);
  json out = json::array();
  for (const auto& t : m_data["threads"])
    if (board.empty() || t["board"] == board)
      out.push_back({{"id", t["id"]},
                     {"board", t["board"]},
                     {"title", t["title"]},
                     {"author", t["author"]},
                     {"posts", t["posts"].size()},
                     {"created_at", t["created_at"]}});
  return {{"threads", out}, {"count", out.size()}};
}

outcome<json> forum_store::thread(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  for (const auto& t : m_data["threads"])
    if (t["id"] == id) return t;
  return failure{"no thread " + id};
}

outcome<json> forum_store::create_thread(const std::string& board, const std::string& title, const std::string& body) {
  if (!is_board(board)) return failure{"no board " + board + "; boards: " + board_list.dump()};
  std::lock_guard lock(m_mutex);
  // next_id is stored with the data, so numbering goes on after a restart: with next_id 7 the
  // thread becomes t7 and 8 is saved. Nothing here lowers it, so new threads do not reuse an id.
  auto id = "t" + std::to_string(m_data["next_id"].get<int>());
  m_data["next_id"] = m_data["next_id"].get<int>() + 1;
  auto now = utc_now_text();
  // The explicit inner json makes posts an array of one object. Bare pairs in its place would be
  // read as an object, and the push_back in reply would fail. The thread and its first post share
  // one time.
  json thread = {
      {"id", id},          {"board", board},
      {"title", title},    {"author", m_author},
      {"created_at", now}, {"posts", json::array({json{{"author", m_author}, {"body", body}, {"at", now}}})}};
  m_data["threads"].push_back(thread);
  if (auto saved = save(); !saved.ok()) return failure{saved.error()};
  return thread;
}

outcome<json> forum_store::reply(const std::string& thread_id, const std::string& body) {
  std::lock_guard lock(m_mutex);
  for (auto& t : m_data["threads"]) {
    if (t["id"] != thread_id) continue;
    t["posts"].push_back({{"author", m_author}, {"body", body}, {"at", utc_now_text()}});
    if (auto saved = save(); !saved.ok()) return failure{saved.error()};
    return t;
  }
  return failure{"no thread " + thread_id};
}

outcome<json> forum_store::wiki_page(const std::string& slug) const {
  std::lock_guard lock(m_mutex);
  // operator[] on a const json needs an existing key, so this check must come first.
  if (!m_data["wiki"].contains(slug)) return failure{"no wiki page " + slug};
  return m_data["wiki"][slug];
}

outcome<json> forum_store::put_wiki_page(const std::string& slug, const std::string& text) {
  std::lock_guard lock(m_mutex);
  auto& wiki = m_data["wiki"];
  // The revision is read before the entry is overwritten: a page at revision 3 becomes 4, a new
  // one starts at 1. The old text is not kept.
  int revision = wiki.contains(slug) ? wiki[slug]["revision"].get<int>() + 1 : 1;
  wiki[slug] = {
      {"slug", slug}, {"text", text}, {"revision", revision}, {"author", m_author}, {"updated_at", utc_now_text()}};
  if (auto saved = save(); !saved.ok()) return failure{saved.error()};
  return wiki[slug];
}

std::size_t forum_store::thread_count() const {
  std::lock_guard lock(m_mutex);
  return m_data["threads"].size();
}

// The handlers hold a reference to forum, so it must outlive them. The flag after each schema is
// true for the tools that change the store and false for those that read. Length and pattern
// limits stand only in the schemas; the store itself checks just the board name.
void add_forum_tools(tool_registry& registry, forum_store& forum) {
  auto answer = [](const outcome<json>& o) {
    return o.ok() ? tool_result::success(o.value()) : tool_result::failure(o.error());
  };
  // One letter or digit, then up to 63 more characters, so 64 at most; a leading hyphen does not
  // match.
  json slug_schema = {{"type", "string"}, {"pattern", "^[a-z0-9][a-z0-9-]{0,63}$"}, {"description", "page name"}};
  registry.add({"vbb_list_boards", "List boards", "Lists the forum boards.", params_schema(json::object(), {}), false,
                [&forum](const tool_call&) { return tool_result::success(forum.boards()); }});
  registry.add({"forum_list_threads", "List threads", "Lists threads, of one board or of all.",
                params_schema({{"board", string_schema("board name; all boards when absent")}}, {}), false,
                [&forum](const tool_call& call) {
                  // An absent board becomes "", which threads() takes as all boards.
                  return tool_result::success(forum.threads(params_of(call).value("board", "")));
                }});
  registry.add({"forum_read_thread", "Read thread", "Answers a thread with its posts.",
                params_schema({{"thread", string_schema("thread id")}}, {"thread"}), false,
                [&forum, answer](const tool_call& call) {
                  return answer(forum.thread(call.arguments["params"]["thread"].get<std::string>()));
                }});
  registry.add({"forum_create_thread", "Create thread", "Opens a thread with a first post.",
                params_schema({{"board", string_schema("board name")},
                               {"title", text_schema("thread title", 200)},
                               {"body", text_schema("first post", 20000)}},
                              {"board", "title", "body"}),
                true, [&forum, answer](const tool_call& call) {
                  const auto& p = call.arguments["params"];
                  return answer(forum.create_thread(p["board"].get<std::string>(), p["title"].get<std::string>(),
                                                    p["body"].get<std::string>()));
                }});
  registry.add({"forum_reply", "Reply", "Adds a post to a thread.",
                params_schema({{"thread", string_schema("thread id")}, {"body", text_schema("post", 20000)}},
                              {"thread", "body"}),
                true, [&forum, answer](const tool_call& call) {
                  const auto& p = call.arguments["params"];
                  return answer(forum.reply(p["thread"].get<std::string>(), p["body"].get<std::string>()));
                }});
  registry.add({"wiki_get_page", "Read wiki page", "Answers a wiki page.",
                params_schema({{"slug", slug_schema}}, {"slug"}), false, [&forum, answer](const tool_call& call) {
                  return answer(forum.wiki_page(call.arguments["params"]["slug"].get<std::string>()));
                }});
  registry.add({"wiki_put_page", "Write wiki page", "Creates or replaces a wiki page.",
                params_schema({{"slug", slug_schema}, {"text", text_schema("page text", 100000)}}, {"slug", "text"}),
                true, [&forum, answer](const tool_call& call) {
                  const auto& p = call.arguments["params"];
                  return answer(forum.put_wiki_page(p["slug"].get<std::string>(), p["text"].get<std::string>()));
                }});
}

} // namespace quenra::gateway
