/*
 * Exercises restart, boot state, log reading and unit details against fake systemctl and
 * journalctl programs. Each fixture helper starts one asynchronous request and hands it to
 * settle(), which waits for the handler and returns the outcome as a plain value. The tests then
 * compare records, messages and the recorded command lines. The log tests go furthest: they cover
 * text repair, the cursor that links one read to the next, missing rights and the bound on very
 * large output. Where a child hangs or starts another, the tests also check that its process group
 * is gone after the call.
 */
#include "commands/async_runtime.hpp"
#include "commands/component_details.hpp"
#include "commands/component_service.hpp"
#include "fake_systemctl.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <future>
#include <thread>

namespace {

using namespace quenra::commands;
using namespace std::chrono_literals;
using quenra::test_support::fake_systemctl;
using quenra::test_support::group_has_live_process;

// The exact command for the last three lines of "holm", so it fits only tests that ask for just
// that. A change to the order of the options shows up here.
constexpr const char* journal_call =
    "journalctl --unit=quenra-gateway.service --lines=3 --output=json --output-fields=PRIORITY,MESSAGE --all "
    "--no-pager";

class ComponentService : public ::testing::Test {
protected:
  // Record must be named by the caller, since it cannot be deduced from the start function; Start
  // is deduced.
  template <class Record, class Start>
  result<Record> settle(Start start) {
    std::promise<result<Record>> settled;
    auto future = settled.get_future();
    start([&settled](result<Record> outcome) { settled.set_value(std::move(outcome)); });
    // A guard against a handler that is never called. The limits used in these tests are much
    // shorter, so a proper timeout arrives as an ordinary outcome first.
    if (future.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "never settled";
      return fail("<never settled>");
    }
    return future.get();
  }

  result<component_status> restart(const std::string& name, component_limits limits = {}) {
    return settle<component_status>(
        [&](status_handler done) { restart_component(m_runtime.executor(), name, std::move(done), limits); });
  }

  result<component_boot> boot(const std::string& name, const std::string& action, component_limits limits = {}) {
    return settle<component_boot>(
        [&](boot_handler done) { component_boot_state(m_runtime.executor(), name, action, std::move(done), limits); });
  }

  // An empty cursor, the default, asks for the newest lines and adds no option to the command
  // line.
  result<component_log> log(const std::string& name, std::uint32_t lines, component_limits limits = {},
                            const std::string& after_cursor = {}) {
    return settle<component_log>([&](log_handler done) {
      component_log_tail(m_runtime.executor(), name, {lines, after_cursor}, std::move(done), limits);
    });
  }

  result<component_details> details(const std::string& name, component_limits limits = {}) {
    return settle<component_details>(
        [&](details_handler done) { query_component_details(m_runtime.executor(), name, std::move(done), limits); });
  }

  static void expect_gone(int group) {
    // Zero or less means that the child never reported, so there would be nothing to check. The
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_GT(group, 0);
    bool alive = true;
    // About two seconds in steps of 20 ms, because a killed process does not vanish at the same
    // instant.
    for (int i = 0; i < 100 && alive; ++i) {
      alive = group_has_live_process(group);
      if (alive) std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(alive) << "the hung child outlived the call";
  }

  // The fake has to outlast the runtime, which is declared after it and so destroyed first.
  fake_systemctl m_systemctl;
  async_runtime m_runtime{2};
};

TEST_F(ComponentService, RefusesBadRequestsWithoutStartingAChild) {
  // Takes the different result types alike and gives "<ok>" for an unexpected success, which no
  // expected message equals.
  const auto refused = [](const auto& outcome) { return outcome.ok() ? std::string("<ok>") : outcome.error(); };
  EXPECT_EQ(refused(restart("Holm")), "Unknown component");
  EXPECT_EQ(refused(restart(" tresk")), "Unknown component");
  // Both arguments are wrong and the name is reported, so the name is checked first.
  EXPECT_EQ(refused(boot("nope", "nonsense")), "Unknown component");
  EXPECT_EQ(refused(boot("holm", "Enable")), "Invalid action");
  // The word used on the systemctl command line is not accepted as an action; a caller has to say
  // "status".
  EXPECT_EQ(refused(boot("holm", "is-enabled")), "Invalid action");
  EXPECT_EQ(refused(boot("holm", "")), "Invalid action");
  EXPECT_EQ(refused(log("pellam ", 10)), "Unknown component");
  EXPECT_EQ(refused(log("pellam", 0)), "Log line count must be from 1 to 500");
  // One past the upper end; the 0 above is one below the lower end.
  EXPECT_EQ(refused(log("pellam", 501)), "Log line count must be from 1 to 500");
  EXPECT_TRUE(m_systemctl.calls().empty());
}

TEST_F(ComponentService, RestartRunsTheOperationThenTheStateQuery) {
  // The state is passed on as printed. "activating" is as good an answer as "active", so a unit
  // still coming up is no failure.
  m_systemctl.prints("is-active", "activating\n");
  const auto outcome = restart("brakka");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value().name, "brakka");
  EXPECT_EQ(outcome.value().status, "activating");
  EXPECT_EQ(outcome.value().port, 8186);
  EXPECT_EQ(outcome.value().message, "Observed systemd unit brakka-cluster.service");
  const std::vector<std::string> expected{"restart brakka-cluster.service", "is-active brakka-cluster.service"};
  EXPECT_EQ(m_systemctl.calls(), expected);
}

// Restart, enable and disable share the messages for a rejected, hanging or missing operation.
// Only the boot state query has texts of its own, so the "missing" fake gives a different message
// for "status" than for "enable".
TEST_F(ComponentService, OperationFailuresKeepTheToggleMessages) {
  const struct {
    const char* setup;
    const char* action; // "restart" or a boot action
    const char* expected;
  } cases[] = {
      {"fails", "restart", "Service operation rejected; verify installed unit and local privileges"},
      {"fails", "enable", "Service operation rejected; verify installed unit and local privileges"},
      {"hangs", "restart", "Service operation timed out"},
      {"hangs", "disable", "Service operation timed out"},
      {"missing", "restart", "Cannot invoke system service manager"},
      {"missing", "enable", "Cannot invoke system service manager"},
      {"missing", "status", "Cannot read service boot state"},
      {"query-hangs", "status", "Service boot state timed out"},
      {"blank", "status", "Service boot state unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + "/" + c.action);
    fake_systemctl systemctl;
    systemctl.prints("is-active", "active\n");
    systemctl.prints("is-enabled", "enabled\n");
    const std::string setup = c.setup;
    const std::string action = c.action;
    // The action doubles as the systemctl command to spoil, as the two words are the same for
    // restart, enable and disable.
    if (setup == "fails") systemctl.exits_with(action, 1);
    if (setup == "hangs") systemctl.hangs(action);
    if (setup == "missing") systemctl.remove();
    if (setup == "query-hangs") systemctl.hangs("is-enabled");
    if (setup == "blank") systemctl.prints("is-enabled", " \n\n");
    // All three limits are short, so a hang ends after half a second whichever of them governs the
    // step.
    const component_limits limits{.operation = 500ms, .status = 500ms, .query = 500ms};
    const auto error = action == "restart" ? restart("holm", limits).error() : boot("holm", action, limits).error();
    EXPECT_EQ(error, c.expected);
    // The one recorded call is the operation itself; the state must not be asked for once it has
    // failed. The query cases are left out, because there the query is the thing that fails.
    if (setup == "fails" || setup == "hangs") {
      EXPECT_EQ(systemctl.calls().size(), 1u) << "no state query after a failed operation";
    }
    if (setup == "hangs") expect_gone(systemctl.hung_group(action));
    if (setup == "query-hangs") expect_gone(systemctl.hung_group("is-enabled"));
  }
}

TEST_F(ComponentService, EnableAndDisableRoundTrip) {
  // The fake keeps the unit's boot state as systemd would: enable and disable change what
  // `is-enabled` prints (and its exit status stays what systemctl gives for "disabled": 1).
  m_systemctl.prints("is-enabled", "disabled\n");
  m_systemctl.exits_with("is-enabled", 1);
  // From here on a run of "enable" changes what the next "is-enabled" prints, so the expected
  // states follow from the calls and not from the test.
  m_systemctl.sets("enable", "is-enabled", "enabled\n");
  m_systemctl.sets("disable", "is-enabled", "disabled\n");

  const std::vector<std::pair<const char*, const char*>> steps{
      {"status", "disabled"}, {"enable", "enabled"}, {"status", "enabled"}, {"disable", "disabled"}};
  for (const auto& [action, expected] : steps) {
    SCOPED_TRACE(action);
    const auto outcome = boot("vitrel", action);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.value().name, "vitrel");
    // The exit status stays 1 throughout, also while the answer is "enabled", so the printed word
    // alone must decide.
    EXPECT_EQ(outcome.value().boot_state, expected);
    EXPECT_EQ(outcome.value().message, "Observed systemd unit quenra-vitrel-consensus.service");
  }
  const std::string unit = "quenra-vitrel-consensus.service";
  // Four steps give six calls: each status is one query, while enable and disable each run the
  // operation and then the query, 1+2+1+2.
  const std::vector<std::string> expected{"is-enabled " + unit, "enable " + unit,  "is-enabled " + unit,
                                          "is-enabled " + unit, "disable " + unit, "is-enabled " + unit};
  EXPECT_EQ(m_systemctl.calls(), expected);
}

TEST_F(ComponentService, LogKeepsMarkupAsTextAndReplacesInvalidUtf8) {
  // Raw bytes that are no UTF-8 inside a JSON string (as a stand-in may print), a message journald
  // gives as a byte array, markup, a line that is not JSON, and an entry without a priority.
  const std::string journal =
      "{\"__REALTIME_TIMESTAMP\":\"1765813587123456\",\"PRIORITY\":\"3\",\"MESSAGE\":\"<img src=x "
      "onerror=alert(1)><b>failed</b> & \\\"quoted\\\"\"}\n"
      "-- No entries --\n"
      "{\"__REALTIME_TIMESTAMP\":\"1765813588000000\",\"PRIORITY\":\"6\",\"MESSAGE\":\"bad \xff\xfe bytes \xc3\"}\n"
      "{\"__REALTIME_TIMESTAMP\":\"1765813589000000\",\"PRIORITY\":\"4\",\"MESSAGE\":[104,105,255,10]}\n"
      "{\"__REALTIME_TIMESTAMP\":\"nonsense\",\"MESSAGE\":\"\xe4\xb8\xad\xe6\x96\x87\"}\n";
  // The fake prints its whole text whatever number of lines is asked for, so the cut to three
  // entries has to happen on the reading side.
  m_systemctl.prints("journal", journal);
  const auto outcome = log("holm", 3);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  const auto& record = outcome.value();
  EXPECT_EQ(record.name, "holm");
  EXPECT_EQ(record.unit, "quenra-gateway.service");
  // Dropping the first of four entries is not truncation, because only three were asked for.
  EXPECT_FALSE(record.truncated);
  ASSERT_EQ(record.entries.size(), 3u) << "the last three of four entries";
  // The journal counts microseconds: 1765813588000000 is 1765813588 seconds, shown in UTC with
  // three decimals.
  EXPECT_EQ(record.entries[0].time, "2025-12-15T15:46:28.000Z");
  EXPECT_EQ(record.entries[0].priority, 6);
  // One replacement character for each bad byte: \xff and \xfe give two, and the \xc3 that lacks
  // its second byte gives the last.
  EXPECT_EQ(record.entries[0].message, "bad \uFFFD\uFFFD bytes \uFFFD");
  EXPECT_EQ(record.entries[1].priority, 4);
  // In the byte array, 104 and 105 are "hi", 255 cannot occur in UTF-8 and is replaced, and 10 is
  // a newline that stays.
  EXPECT_EQ(record.entries[1].message, "hi\uFFFD\n");
  // An unreadable timestamp leaves the time empty and keeps the entry, and a missing priority
  // stays unset instead of becoming some number.
  EXPECT_EQ(record.entries[2].time, "");
  EXPECT_EQ(record.entries[2].priority, std::nullopt);
  EXPECT_EQ(record.entries[2].message, "中文");
  for (const auto& entry : record.entries) {
    // dump() throws on invalid UTF-8 by default, so this proves that the text can be sent on as
    // JSON.
    EXPECT_NO_THROW((void)nlohmann::json(entry.message).dump()) << "not valid UTF-8";
  }
  EXPECT_EQ(m_systemctl.calls(), std::vector<std::string>{journal_call});

  // Parsing the same text directly also shows the first entry, which the request above dropped.
  // Four results from five lines: the line that is not JSON is skipped.
  const auto all = parse_journal(journal, false);
  ASSERT_EQ(all.size(), 4u);
  // The microseconds are cut, not rounded: 123456 becomes .123.
  EXPECT_EQ(all[0].time, "2025-12-15T15:46:27.123Z");
  EXPECT_EQ(all[0].priority, 3);
  // The markup comes through unchanged as plain characters; only the JSON escapes of the quotes
  // are undone.
  EXPECT_EQ(all[0].message, "<img src=x onerror=alert(1)><b>failed</b> & \"quoted\"");
}

// Success by exit status is not enough: in the first case journalctl exits with 0, and only the
// notice among its errors tells missing rights from an empty log.
TEST_F(ComponentService, LogReadWithoutTheRightsSaysSo) {
  const struct {
    const char* errors;
    int code;
  } cases[] = {
      // journalctl as a user outside the journal's reader groups: its notice, and no entries.
      {"Hint: You are currently not seeing messages from other users and the system.\n"
       "      Users in groups 'adm', 'systemd-journal' can see all messages.\n"
       "      Pass -q to turn off this notice.\n",
       0},
      {"No journal files were opened due to insufficient permissions.\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errors);
    fake_systemctl systemctl;
    systemctl.prints_errors("journal", c.errors);
    systemctl.exits_with("journal", c.code);
    const auto outcome = log("tresk", 50);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(),
              "Not allowed to read the system journal: this user is not in the systemd-journal (or adm) group");
  }
}

TEST_F(ComponentService, LogFailuresHaveTheirMessages) {
  {
    fake_systemctl systemctl;
    systemctl.prints_errors("journal", "Failed to add match 'x': Invalid argument\nmore\n");
    systemctl.exits_with("journal", 1);
    // Only the first line of the error output is added to the message; "more" is left out.
    EXPECT_EQ(log("holm", 5).error(), "Service log unavailable: Failed to add match 'x': Invalid argument");
  }
  {
    fake_systemctl systemctl;
    systemctl.remove();
    EXPECT_EQ(log("holm", 5).error(), "Cannot read service log");
  }
  {
    // No entries is an empty log, not an error.
    fake_systemctl systemctl;
    // Nothing is set up here, so there are neither entries nor a notice. That is the difference
    // from the missing rights above, which also give no entries.
    const auto outcome = log("holm", 5);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_TRUE(outcome.value().entries.empty());
  }
}

TEST_F(ComponentService, LogReaderThatHangsIsKilledAtItsLimit) {
  m_systemctl.hangs("journal");
  // The limit called query governs reading the log; the other two keep their defaults.
  const auto outcome = log("holm", 20, component_limits{.query = 500ms});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Service log timed out");
  expect_gone(m_systemctl.hung_group("journal"));
}

TEST_F(ComponentService, LogGivesTheCursorToFollowFrom) {
  const std::string journal =
      "{\"__CURSOR\":\"s=a1;i=1\",\"__REALTIME_TIMESTAMP\":\"1765813587000000\",\"MESSAGE\":\"one\"}\n"
      "{\"__CURSOR\":\"s=a1;i=2\",\"__REALTIME_TIMESTAMP\":\"1765813588000000\",\"MESSAGE\":\"two\"}\n";
  m_systemctl.prints("journal", journal);
  const auto first = log("holm", 3);
  ASSERT_TRUE(first.ok()) << first.error();
  // The cursor handed out is that of the last entry, i=2, so a later read goes on after the newest
  // line already seen.
  EXPECT_EQ(first.value().cursor, "s=a1;i=2");
  EXPECT_EQ(first.value().entries.back().time, "2025-12-15T15:46:28.000Z");

  const auto next = log("holm", 3, {}, "s=a1;i=2");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next.value().cursor, "s=a1;i=2");

  m_systemctl.prints("journal", "");
  const auto nothing_new = log("holm", 3, {}, "s=a1;i=2");
  ASSERT_TRUE(nothing_new.ok()) << nothing_new.error();
  EXPECT_TRUE(nothing_new.value().entries.empty());
  // With no entries there is no new cursor to take. The one passed in comes back, so a caller can
  // store the result without checking for an empty answer.
  EXPECT_EQ(nothing_new.value().cursor, "s=a1;i=2") << "the place to go on from stays";

  // The cursor goes to journalctl as one word of its own, after the others.
  const auto calls = m_systemctl.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], journal_call);
  // The first call had no cursor and matches the plain command; the second differs by this one
  // option alone.
  EXPECT_EQ(calls[1], std::string(journal_call) + " --after-cursor=s=a1;i=2");

  // A cursor that is not one is refused before any child starts.
  for (const std::string& cursor : {std::string("s=a1 --since=x"), std::string("s=a1\n"), std::string("\xe4\xb8\xad"),
                                    std::string(513, 'a'), std::string("-x\t")}) {
    SCOPED_TRACE(cursor);
    const auto refused = log("holm", 3, {}, cursor);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Invalid journal cursor");
  }
  // Still the three calls from before, so none of the five refused cursors led to a child.
  EXPECT_EQ(m_systemctl.calls().size(), 3u);
}

TEST_F(ComponentService, DetailsShowTheUnitAtAGlance) {
  // The fake records the arguments in order, so this also fixes the unix timestamp format, which
  // the "@1765813587" form below relies on.
  const std::string show_call =
      "show --timestamp=unix --property=ActiveState,SubState,ActiveEnterTimestamp,MainPID,MemoryCurrent "
      "quenra-gateway.service";
  const struct {
    const char* output;
    const char* active_state;
    const char* sub_state;
    const char* since;
    // Empty when the unit has no main process, which systemd reports as 0, or when the text is no
    // number.
    std::optional<std::uint32_t> main_pid;
    // Empty for "[not set]" and also for 18446744073709551615, the largest 64-bit value, which
    // must not be shown as a memory size.
    std::optional<std::uint64_t> memory_bytes;
  } cases[] = {
      {"ActiveState=active\nSubState=running\nActiveEnterTimestamp=@1765813587\nMainPID=4242\n"
       "MemoryCurrent=18874368\n",
       "active", "running", "2025-12-15T15:46:27.000Z", 4242u, 18874368u},
      {"ActiveState=inactive\nSubState=dead\nActiveEnterTimestamp=\nMainPID=0\nMemoryCurrent=[not set]\n", "inactive",
       "dead", "", std::nullopt, std::nullopt},
      {"MemoryCurrent=18446744073709551615\r\nMainPID=abc\r\nActiveEnterTimestamp=n/a\r\nSubState=failed\r\n"
       "ActiveState=failed\r\n",
       "failed", "failed", "", std::nullopt, std::nullopt},
  };
  // The last case lists the properties in reverse with carriage returns, so they must be found by
  // key and not by position, and the line ends must not stick to the values. A timestamp that is
  // empty or "n/a" gives an empty time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    fake_systemctl systemctl;
    systemctl.prints("show", c.output);
    const auto outcome = details("holm");
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    const auto& record = outcome.value();
    EXPECT_EQ(record.name, "holm");
    EXPECT_EQ(record.unit, "quenra-gateway.service");
    EXPECT_EQ(record.active_state, c.active_state);
    EXPECT_EQ(record.sub_state, c.sub_state);
    EXPECT_EQ(record.since, c.since);
    EXPECT_EQ(record.main_pid, c.main_pid);
    EXPECT_EQ(record.memory_bytes, c.memory_bytes);
    EXPECT_EQ(systemctl.calls(), std::vector<std::string>{show_call});
  }
}

TEST_F(ComponentService, DetailsFailuresHaveTheirMessages) {
  const struct {
    const char* setup;
    const char* expected;
    // Only a program that cannot be started carries a system error; in the other cases the failure
    // is a judgement and the cause stays 0.
    int cause = 0;
  } cases[] = {
      {"no state", "Service details unavailable"},
      {"hangs", "Service details timed out"},
      {"missing", "Cannot read service details", ENOENT},
      {"unknown key", "Unknown component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    fake_systemctl systemctl;
    const std::string setup = c.setup;
    // This text has no ActiveState line, and that is what makes the details unavailable. In the
    // other cases the output plays no part, because the request fails before it could be used.
    systemctl.prints("show", setup == "no state" ? "Unit quenra-gateway.service could not be found.\n" : "");
    if (setup == "hangs") systemctl.hangs("show");
    if (setup == "missing") systemctl.remove();
    const auto outcome = details(setup == "unknown key" ? "Holm" : "holm", component_limits{.query = 500ms});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.expected);
    EXPECT_EQ(outcome.cause().value(), c.cause);
    if (setup == "hangs") expect_gone(systemctl.hung_group("show"));
    if (setup == "unknown key") {
      // The key is checked before a child is started, so the fake has seen nothing.
      EXPECT_TRUE(systemctl.calls().empty());
    }
  }
}

TEST_F(ComponentService, NothingAReaderStartedOutlivesItsCall) {
  // The journal reader starts a child that leaves its process group (setsid): the call still ends
  // it when it settles, whether it answered, its child kept the output open, or it timed out.
  const struct {
    const char* setup;
    bool holds_output;
    bool hangs;
    const char* expected_error; // null: answers the log
  } cases[] = {
      {"answers, child quiet", false, false, nullptr},
      {"answers, child holds the output", true, false, nullptr},
      {"hangs, child quiet", false, true, "Service log timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    fake_systemctl systemctl;
    systemctl.prints("journal", "{\"PRIORITY\":\"6\",\"MESSAGE\":\"hello\"}\n");
    // With holds_output the detached child keeps the output open after the reader has ended, so
    // the call cannot rely on seeing the end of the output to know that the answer is complete.
    systemctl.starts_detached("journal", c.holds_output);
    if (c.hangs) systemctl.hangs("journal");
    // Long enough for the cases that answer, and also the time that the hanging case takes to
    // settle.
    const auto outcome = log("holm", 5, component_limits{.query = 2s});
    if (c.expected_error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.expected_error);
    } else {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      ASSERT_EQ(outcome.value().entries.size(), 1u);
      EXPECT_EQ(outcome.value().entries[0].message, "hello");
    }
    // After setsid the child leads a group of its own, so its pid is also its group number and the
    // same check applies. Killing only the reader's group would miss it.
    expect_gone(systemctl.detached_pid("journal"));
  }
}

TEST_F(ComponentService, HugeJournalGivesABoundedAnswerWithTheNewestLines) {
  // 16 MiB of long entries, then the newest one: the answer keeps the newest, holds at most what
  // the output bound allows, and says that older lines of those asked for were left out.
  const std::string long_line = "{\"__REALTIME_TIMESTAMP\":\"1765813587000000\",\"PRIORITY\":\"7\",\"MESSAGE\":\"" +
                                std::string(8000, 'x') + "\"}";
  // 2048 lines with 8000 characters of message each are 16384000 bytes of message text, and the
  // 500 lines asked for would alone hold 4000000.
  m_systemctl.repeats("journal", long_line, 2048);
  m_systemctl.ends_with("journal", "{\"PRIORITY\":\"2\",\"MESSAGE\":\"newest\"}\n");
  const auto outcome = log("holm", 500);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  const auto& entries = outcome.value().entries;
  // Fewer than the 500 requested entries fit, although more were there, and this flag is how a
  // caller learns of it.
  EXPECT_TRUE(outcome.value().truncated);
  ASSERT_FALSE(entries.empty());
  EXPECT_LT(entries.size(), 500u);
  // The output has to be cut from its old end: the newest entry is printed last and must survive.
  EXPECT_EQ(entries.back().message, "newest");
  EXPECT_EQ(entries.back().priority, 2);
  std::size_t bytes = 0;
  for (const auto& entry : entries) {
    // A shortened message ends in an ellipsis, which takes three bytes in UTF-8; hence the + 3 on
    // top of the limit.
    EXPECT_LE(entry.message.size(), log_message_limit + 3);
    bytes += entry.message.size();
  }
  // The sum over the kept messages stays within the output bound, however much the reader printed.
  EXPECT_LE(bytes, log_output_limit);
  // The oldest kept entry is one of the long ones, so its message must have been cut and carry the
  // ellipsis.
  EXPECT_EQ(entries.front().message.substr(entries.front().message.size() - 3), "\u2026");
}

} // namespace
