/*
 * Turns the command line into a gateway_options value or a message naming the first bad argument,
 * and holds the help text. parse_options fills in the default data directory, then walks the
 * arguments once from left to right, passing numeric values to the small parsers above it. Nothing
 * is opened or created here: token files stay paths and faults stay JSON text.
 */
#include "options.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quenra::gateway {
namespace {

// Accepts only text that from_chars consumes to the end. "80x" stops early, an empty string or
// "+80" yields no number, and "99999999999" is out of range for int, so all four are refused. "-1"
// does parse and is caught by the range test. 0 is valid and asks for a free port.
outcome<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535)
    return failure{"--port needs a number from 0 to 65535, got \"" + std::string(text) + "\""};
  return port;
}

// from_chars takes no minus sign for an unsigned type, so "-5" is an error and does not wrap to a
// huge count. A number too large for size_t is refused as well, and so is 0.
outcome<std::size_t> parse_byte_count(std::string_view flag, std::string_view text) {
  std::size_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count == 0)
    return failure{std::string(flag) + " needs a positive number of bytes, got \"" + std::string(text) + "\""};
  return count;
}

// Same parsing as parse_byte_count with an upper bound added. That bound also keeps the later
// conversion of a count to int64_t free of overflow.
outcome<std::size_t> parse_count(std::string_view flag, std::string_view text) {
  std::size_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count == 0 || count > 1000000)
    return failure{std::string(flag) + " needs a number from 1 to 1000000, got \"" + std::string(text) + "\""};
  return count;
}

} // namespace

// Tries XDG_DATA_HOME, then HOME, then the system's temporary directory. A variable that is set
// but empty counts as unset; otherwise the result would be a path relative to the working
// directory. The directory is only named here, and temp_directory_path can throw when the system
// offers none.
std::filesystem::path default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "quenra-standin-gateway";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "quenra-standin-gateway";
  return std::filesystem::temp_directory_path() / "quenra-standin-gateway";
}

// For a repeated option the last value wins, except that --token, --token-file and --fault add to
// their lists. --help only sets a flag and parsing goes on, so a bad argument after it still gives
// a failure. Whether any token was given is not checked here.
outcome<gateway_options> parse_options(int argc, const char* const argv[]) {
  gateway_options options;
  options.data_dir = default_data_dir();
  // Starts at 1 because argv[0] holds the program name.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Captures i by reference and moves it on, so the loop does not read the value as an option of
    // its own. The next argument is taken whatever it looks like: "--token --help" makes "--help"
    // the token.
    auto next = [&](std::string_view flag) -> outcome<std::string> {
      if (i + 1 >= argc) return failure{std::string(flag) + " needs a value"};
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else if (arg == "--record-requests") {
      options.record_requests = true;
    } else if (arg == "--port" || arg == "--data-dir" || arg == "--token" || arg == "--token-file" ||
               arg == "--fault" || arg == "--network" || arg == "--replay-max-bytes" || arg == "--max-open-uploads" ||
               arg == "--idle-upload-seconds") {
      auto value = next(arg);
      // The message is wrapped anew because an outcome<std::string> does not convert to an
      // outcome<gateway_options>.
      if (!value.ok()) return failure{value.error()};
      if (arg == "--port") {
        auto port = parse_port(value.value());
        if (!port.ok()) return failure{port.error()};
        options.port = port.value();
      } else if (arg == "--data-dir") {
        options.data_dir = value.value();
      } else if (arg == "--token") {
        // An empty argument is a value as far as next is concerned, so it has to be refused here
        // to keep it out of the token list.
        if (value.value().empty()) return failure{"--token needs a non-empty value"};
        options.tokens.push_back(value.value());
      } else if (arg == "--token-file") {
        options.token_files.emplace_back(value.value());
      } else if (arg == "--fault") {
        options.faults.push_back(value.value());
      } else if (arg == "--replay-max-bytes") {
        auto bytes = parse_byte_count(arg, value.value());
        if (!bytes.ok()) return failure{bytes.error()};
        options.replay_max_bytes = bytes.value();
      } else if (arg == "--max-open-uploads" || arg == "--idle-upload-seconds") {
        // Both options share the range from 1 to 1000000, and arg tells them apart again once the
        // number is known.
        auto count = parse_count(arg, value.value());
        if (!count.ok()) return failure{count.error()};
        if (arg == "--max-open-uploads")
          options.max_open_uploads = count.value();
        else
          options.idle_upload_seconds = static_cast<std::int64_t>(count.value());
      } else {
        // This last branch stands for --network. An option added to the long condition above
        // without a branch of its own would end up here and overwrite the network name.
        options.network = value.value();
      }
    } else {
      // Positional arguments are not supported, so they end here too.
      return failure{"unknown argument \"" + std::string(arg) + "\" (see --help)"};
    }
  }
  return options;
}

// Returns a string literal, which lives as long as the program, so the caller must not free it.
// The defaults quoted in the text (8185, 16777216, 512, 300, quenra-standin) are typed by hand and
// have to change together with those in gateway_options.
const char* help_text() {
  // The raw literal runs to the first closing parenthesis followed directly by a double quote, so
  // the help text itself must not contain that pair.
  return R"(quenra-standin-gateway: a stand-in node gateway on 127.0.0.1 for trying the client and for tests.

Usage: quenra-standin-gateway [options]

  --port N            port on 127.0.0.1 (default 8185; 0 picks a free port)
  --data-dir DIR      where objects, packages, forum and replay records live
                      (default $XDG_DATA_HOME/quenra-standin-gateway or ~/.local/share/...)
  --token-file FILE   accepted access tokens, one per line; blank lines ignored (repeatable)
  --token T           an accepted access token (repeatable; meant for tests)
  --network NAME      network name in the status record (default quenra-standin)
  --fault JSON        a fault to inject from the start (repeatable; syntax below)
  --replay-max-bytes N  total size of the remembered write answers (default 16777216); the
                      oldest are forgotten first, and none is kept longer than a day
  --max-open-uploads N  unfinished uploads kept at once (default 512)
  --idle-upload-seconds N  when that table is full, the upload idle longest goes once it has
                      taken no call for N seconds (default 300); until then a new one is refused
  --record-requests   keep the last 2000 requests (headers incl. tokens) for GET /_standin/requests
  --help              this text

At least one token is required. When listening, one line goes to stdout:
  quenra-standin-gateway ready on http://127.0.0.1:<port>

Gateway API
  GET  /api/gateway/status       no token; identity (DID), network, version, uptime, components...
  GET  /api/gateway/tools        token; {tools: [MCP descriptors], count}
  POST /api/gateway/tools/call   token; body {name, arguments, confirm, idempotency_key}
  Token: "Authorization: Bearer T" or "X-Quenra-Auth: T"; 401 when missing, 403 when wrong.
  Host: every request must name 127.0.0.1:<port> or localhost:<port>; other names get 421.
  Request errors (bad JSON, nesting over 64 levels, unknown tool, bad arguments/confirm/
  idempotency_key types, body over 1 MiB) answer a 4xx status with {"error": "..."}. Tool errors (bad or missing params, write
  without confirm, chunk out of order, unknown object...) answer 200 with an MCP result whose
  isError is true and whose text says why. A write that succeeded is replayed for the same
  idempotency_key (header Idempotent-Replayed: true); a key reused for another call gets 409.

Connections: idle 5 s; a header must arrive within 10 s, a body within 30 s; 16 workers
  answer whole requests only, so slow clients hold none.

Control API (loopback peers only; any request carrying an Origin header is refused)
  GET    /_standin/requests   {requests: [{seq, method, path, status, dropped, headers, body}]}
                              (only with --record-requests)
  DELETE /_standin/requests   forget the recorded requests
  GET    /_standin/faults     {faults: [...]} currently armed
  POST   /_standin/faults     body: one fault object or an array of them; replaces the armed set
  DELETE /_standin/faults     disarm every fault

Fault objects (fields combine; scope fields limit where a fault applies)
  scope:    "match": "text"     path or tool name contains the text (default: every request)
            "tool": "name"      only tools/call of exactly this tool
            "times": N          apply N times, then disarm (default: until cleared)
  answers:  "delay_ms": N       wait N ms before answering
            "status": N         answer this status instead of handling the request, with
              "error": "text"     body {"error": "text"}, or
              "body": "text"      this non-JSON body ("content_type" default text/plain), or
                                  neither: body {}
            "drop": true        close the connection without answering
            "drop": "text"      the same, scoped as with "match"
  objects:  "corrupt_chunk": P         chunk_get of position P returns altered data (digest of
                                       the true data)
            "corrupt_chunk_digest": P  chunk_get of position P returns a wrong digest
            "extra_bytes": N           the last chunk comes back N bytes longer (digest fits)
            "missing_bytes": N         the last chunk comes back N bytes shorter (digest fits)
            "receipt_mismatch": true | "digest" | "length"
                                       object_finish stores the object but reports another
                                       digest (or length)
            "reference_mismatch": true object_reference reports another whole-object digest
  OPTIONS preflights and the control API are never faulted.
)";
}

} // namespace quenra::gateway
