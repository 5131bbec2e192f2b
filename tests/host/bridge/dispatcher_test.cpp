#include "bridge/dispatcher.hpp"

#include "commands/async_runtime.hpp"
#include "recording_responder.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace quenra;
using nlohmann::json;
using test_support::recording_responder;

// Never consulted: no test here probes a host name.
class unused_resolver final : public commands::host_resolver {
public:
  void resolve(asio::any_io_executor, const std::string&, std::uint16_t, handler done) const override {
    ADD_FAILURE() << "resolver used";
    // The handler is still called, so a probe that got this far can end and the test fails by the
    // message above.
    done({});
  }
};

class Dispatcher : public ::testing::Test {
protected:
  // services() already reads m_runtime here, so this works only because the runtime is declared,
  // and therefore constructed, before the dispatcher.
  Dispatcher() : m_dispatcher(services()) {}

  // What every dispatcher here is given: no transfers, no gateway calls, no notification service
  // and the download folder shown by `folders` (none unless given).
  bridge::command_services services(std::shared_ptr<const commands::folder_viewer> folders = nullptr) {
    return bridge::command_services{
        .runtime = m_runtime.executor(),
        .resolver = std::make_shared<unused_resolver>(),
        .notifications = std::make_shared<commands::no_notification_provider>(),
        .component_limits = {},
        .transfers = nullptr,
        .gateway_calls = nullptr,
        .folders = std::move(folders),
    };
  }

  // Delivers one call and waits for what it settled with.
  test_support::settlement run(std::string command, bridge::call_payload arguments) {
    // The responder is shared: the call holds one reference and this function keeps the other to
    // wait on. A fresh one is needed per call, because its future can be read only once.
    auto reply = std::make_shared<recording_responder>();
    m_dispatcher.deliver(bridge::call{std::move(command), std::move(arguments), reply});
    auto outcome = reply->wait();
    EXPECT_EQ(reply->settle_count(), 1) << "a promise settles exactly once";
    return outcome;
  }

  // Keep this above m_dispatcher. Members are built in order and destroyed in reverse, so the
  // runtime exists before the dispatcher takes its executor and goes away after it.
  commands::async_runtime m_runtime{2};
  bridge::dispatcher m_dispatcher;
};

// The build's processor as this machine's kernel names it (the tests run where they are built),
// in the host's words.
std::string expected_arch() {
  utsname machine{};
  if (::uname(&machine) != 0) return "<uname failed>";
  // Several kernel names share one word: i686 and i386 both become x86, and ppc64 and ppc64le both
  // become powerpc64, so the byte order is not told apart.
  const std::map<std::string, std::string> words{
      {"x86_64", "x86_64"}, {"aarch64", "aarch64"},         {"i686", "x86"},        {"i386", "x86"},
      {"armv7l", "arm"},    {"riscv64", "riscv64"},         {"ppc64", "powerpc64"}, {"ppc64le", "powerpc64"},
      {"s390x", "s390x"},   {"loongarch64", "loongarch64"},
  };
  const auto found = words.find(machine.machine);
  // An unlisted machine gives a text that names the missing entry, so the failed comparison itself
  // says what to add here.
  return found != words.end() ? found->second : std::string("<add ") + machine.machine + " to this table>";
}

// Processors this process may run on, counted from the kernel's own list ("0-3,8,10-11").
unsigned expected_cores() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Cpus_allowed_list:")) continue;
    // What follows the colon starts with white space; std::stoul skips it, so the first range
    // needs no trimming.
    std::istringstream list(line.substr(line.find(':') + 1));
    unsigned count = 0;
    for (std::string range; std::getline(list, range, ',');) {
      const auto dash = range.find('-');
      // Both ends of a range count, hence the + 1. For "0-3,8,10-11" the pieces add 3-0+1=4, then
      // 1, then 11-10+1=2, which makes 7.
      count +=
          dash == std::string::npos ? 1 : std::stoul(range.substr(dash + 1)) - std::stoul(range.substr(0, dash)) + 1;
    }
    return count;
  }
  // Zero means that the line was not found; the check for at least one core in the system info
  // test catches this.
  return 0;
}

std::string expected_system_info() {
  // The answer is compared as text, not as parsed JSON, so key order and the absence of spaces
  // count too. The core count goes in without quotes because it is a number.
  return R"({"os":"linux","arch":")" + expected_arch() + R"(","client_version":"1.1.0","cores":)" +
         std::to_string(expected_cores()) + R"(,"native_engine":"WebKitGTK 4.1 v2.50"})";
}

// Case, surrounding spaces, a trailing newline and a mere prefix must each make a name unknown;
// nothing is trimmed or folded before the lookup.
TEST_F(Dispatcher, MatchesNamesExactly) {
  for (const char* name : {"Get_System_Info", "get_system_info ", " get_system_info", "get_system", "GET_SYSTEM_INFO",
                           "", "ping", "manage_component\n"}) {
    // Dumping the name as JSON puts it in quotes and escapes the newline, so the odd spaces can be
    // seen in a failure report.
    SCOPED_TRACE(json(name).dump());
    auto reply = std::make_shared<recording_responder>();
    bridge::call incoming{name, json::object(), reply};
    // dispatch only reports that it does not know the name. Turning this into a rejection is left
    // to deliver, which run() goes through below.
    EXPECT_FALSE(m_dispatcher.dispatch(incoming));
    EXPECT_EQ(reply->settle_count(), 0) << "an unknown name leaves the reply to the bridge";

    const auto outcome = run(name, json::object());
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.value, std::string("Command ") + name + " not found");
  }
}

TEST_F(Dispatcher, SystemInfoIgnoresItsArguments) {
  const auto expected = expected_system_info();
  // Objects with unrelated keys, null, an array and raw bytes all have to give the same answer, so
  // the command must not try to read its arguments at all.
  const bridge::call_payload argument_forms[] = {
      json::object(),
      json(nullptr),
      json::parse(R"({"os":"macos","verbose":true})"),
      json::array(),
      bridge::bytes_payload{{0xFF}},
  };
  for (const auto& arguments : argument_forms) {
    const auto outcome = run("get_system_info", arguments);
    EXPECT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.value, expected);
    // Equal thread ids show that the reply came during deliver itself, without a detour over the
    // runtime.
    EXPECT_EQ(outcome.thread, std::this_thread::get_id()) << "answered inline";
  }
  EXPECT_EQ(json::parse(expected)["native_engine"].get<std::string>().size(), 19u);
  EXPECT_GE(expected_cores(), 1u);
}

// The title is judged completely before the body is looked at: {"body":5} reports the missing
// title, not the wrong body type. Well-formed arguments, empty strings included, get through to
// the provider, whose refusal is then the answer.
TEST_F(Dispatcher, NotificationChecksTitleThenBodyThenRefuses) {
  const std::string refusal = "Native notification provider is not configured";
  const std::string title_error = "invalid args `title` for command `send_native_notification`: ";
  const std::string body_error = "invalid args `body` for command `send_native_notification`: ";
  const struct {
    bridge::call_payload arguments;
    std::string expected;
  } cases[] = {
      {json::parse(R"({"title":"a","body":"b"})"), refusal},
      {json::parse(R"({"title":"","body":""})"), refusal},
      {json::parse(R"({"title":"a","body":"b","extra":[1]})"), refusal},
      {json::parse(R"({})"), title_error + "command send_native_notification missing required key title"},
      {json::parse(R"({"body":"b"})"), title_error + "command send_native_notification missing required key title"},
      {json::parse(R"({"body":5})"), title_error + "command send_native_notification missing required key title"},
      {json::parse(R"({"title":5,"body":"b"})"), title_error + "invalid type: integer `5`, expected a string"},
      {json::parse(R"({"title":5})"), title_error + "invalid type: integer `5`, expected a string"},
      {json::parse(R"({"title":"a"})"), body_error + "command send_native_notification missing required key body"},
      {json::parse(R"({"title":"a","body":null})"), body_error + "invalid type: null, expected a string"},
      {json(nullptr), title_error + "command send_native_notification missing required key title"},
      {bridge::bytes_payload{{1}},
       title_error +
           "command send_native_notification expected a value for key title but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto outcome = run("send_native_notification", c.arguments);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.value, c.expected);
  }
}

// Bad arguments are rejected from a runtime thread as well, so a caller cannot count on an
// immediate answer even for a missing key. The name is judged before the action: name false with
// action 7 reports only the name, and "nope" with "restart" reports only the component.
TEST_F(Dispatcher, AsynchronousCommandsCheckArgumentsOnTheRuntime) {
  const std::string ping = "invalid args `endpoint` for command `ping_gateway`: ";
  const std::string name = "invalid args `name` for command `manage_component`: ";
  const std::string action = "invalid args `action` for command `manage_component`: ";
  const struct {
    const char* command;
    bridge::call_payload arguments;
    std::string expected;
  } cases[] = {
      {"ping_gateway", json::object(), ping + "command ping_gateway missing required key endpoint"},
      {"ping_gateway", json::parse(R"({"endpoint":5})"), ping + "invalid type: integer `5`, expected a string"},
      {"ping_gateway", bridge::bytes_payload{{1}},
       ping + "command ping_gateway expected a value for key endpoint but the IPC call used a bytes payload"},
      {"ping_gateway", json::parse(R"({"endpoint":"127.0.0.1:8185"})"), "Invalid gateway URL"},
      {"ping_gateway", json::parse(R"({"endpoint":"ftp://127.0.0.1"})"),
       "HTTP(S) URL without embedded credentials required"},
      {"manage_component", json::object(), name + "command manage_component missing required key name"},
      {"manage_component", json::parse(R"({"action":"status"})"),
       name + "command manage_component missing required key name"},
      {"manage_component", json::parse(R"({"name":"holm"})"),
       action + "command manage_component missing required key action"},
      {"manage_component", json::parse(R"({"name":false,"action":7})"),
       name + "invalid type: boolean `false`, expected a string"},
      {"manage_component", json::parse(R"({"name":"holm","action":{}})"),
       action + "invalid type: map, expected a string"},
      {"manage_component", json::parse(R"({"name":"nope","action":"restart"})"), "Unknown component"},
      {"manage_component", json::parse(R"({"name":"holm","action":"restart"})"), "Invalid action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto outcome = run(c.command, c.arguments);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.value, c.expected);
    // The responder records the thread that settled it. Here it has to differ from the test's
    // thread, the opposite of the system info case.
    EXPECT_NE(outcome.thread, std::this_thread::get_id()) << "ran on the caller's thread";
  }
}

// Shows a fixed folder, or refuses with a given text; counts the requests.
class recording_folder_viewer final : public commands::folder_viewer {
public:
  // An empty refusal, the default, selects the success answer.
  explicit recording_folder_viewer(std::string refusal = {}) : m_refusal(std::move(refusal)) {}
  commands::result<commands::shown_folder> show_download_folder() const override {
    ++m_requests;
    if (!m_refusal.empty()) return commands::fail(m_refusal);
    // The quotes in the folder name make the test cover JSON escaping: they must come back as \"
    // in the reply.
    return commands::shown_folder{"/home/u/Downloads \"x\""};
  }
  // Mutable because the interface method is const. A plain int is enough while requests arrive on
  // the test's own thread, which the test below checks.
  mutable int m_requests = 0;

private:
  std::string m_refusal;
};

TEST_F(Dispatcher, ShowDownloadFolderAsksTheViewerAndIgnoresArguments) {
  const auto viewer = std::make_shared<recording_folder_viewer>();
  const auto refusing = std::make_shared<recording_folder_viewer>("Cannot show the download folder: no handler");
  const struct {
    std::shared_ptr<const commands::folder_viewer> viewer;
    bridge::call_payload arguments;
    bool resolved;
    std::string expected;
  } cases[] = {
      {viewer, json::object(), true, R"({"folder":"/home/u/Downloads \"x\""})"},
      // A path in the arguments is not looked at: only the viewer's own folder is ever shown.
      {viewer, json::parse(R"({"folder":"/etc","path":"/etc/passwd"})"), true,
       R"({"folder":"/home/u/Downloads \"x\""})"},
      {viewer, bridge::bytes_payload{{1}}, true, R"({"folder":"/home/u/Downloads \"x\""})"},
      {refusing, json::object(), false, "Cannot show the download folder: no handler"},
      {nullptr, json::object(), false, "Showing the download folder is not available here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The viewer is handed over at construction, so each case needs a dispatcher of its own
    // instead of the fixture's. A null viewer is a valid setting and leads to the "not available
    // here" rejection.
    const bridge::dispatcher dispatcher(services(c.viewer));
    auto reply = std::make_shared<recording_responder>();
    dispatcher.deliver(bridge::call{"show_download_folder", c.arguments, reply});
    const auto outcome = reply->wait();
    EXPECT_EQ(outcome.resolved, c.resolved);
    EXPECT_EQ(outcome.value, c.expected);
    EXPECT_EQ(outcome.thread, std::this_thread::get_id()) << "asks the desktop on the caller's (main) thread";
  }
  // Three rows use this viewer and one uses the refusing one, so these counts show one request per
  // call, with none repeated or skipped.
  EXPECT_EQ(viewer->m_requests, 3);
  EXPECT_EQ(refusing->m_requests, 1);
}

} // namespace
