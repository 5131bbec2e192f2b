#include "commands/ping_gateway.hpp"

#include "net/url_parser.hpp"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>

namespace quenra::commands {

result<probe_target> probe_target_for(const std::string& endpoint) {
  const auto url = net::parse_absolute_url(endpoint);
  if (!url) return fail(std::string(invalid_gateway_url));
  if ((url->scheme != "http" && url->scheme != "https") || !url->username.empty() || !url->password.empty() ||
      !url->host) {
    return fail(std::string(http_url_required));
  }
  std::string host = *url->host;
  // The standard keeps the brackets of an IPv6 literal; the socket wants the bare address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return probe_target{std::move(host), url->port.value_or(*net::default_port(url->scheme))};
}

namespace {

using clock = std::chrono::steady_clock;

// Carries a lookup's answer from whatever thread gives it to the probe. The answer may come after
// the probe, or its whole runtime, is gone, so the lookup side holds no Asio object: it keeps the
// answer and writes a byte into a socket pair whose other end the probe watches (and closes when
// it stops waiting).
class lookup_mailbox {
public:
  // The mailbox and the end to watch; no mailbox when no socket pair could be had.
  static std::pair<std::shared_ptr<lookup_mailbox>, int> open() {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) return {nullptr, -1};
    return {std::make_shared<lookup_mailbox>(ends[1]), ends[0]};
  }

  explicit lookup_mailbox(int signal_end) : m_signal_end(signal_end), m_future(m_answer.get_future()) {}

  ~lookup_mailbox() { ::close(m_signal_end); }
  lookup_mailbox(const lookup_mailbox&) = delete;
  lookup_mailbox& operator=(const lookup_mailbox&) = delete;

  void deliver(host_resolver::endpoints found) {
    try {
      m_answer.set_value(std::move(found));
    } catch (const std::future_error&) {
      return; // answered before: only the first answer counts
    }
    const char ready = 1;
    // Nobody may be reading any more: no SIGPIPE for that.
    (void)::send(m_signal_end, &ready, 1, MSG_NOSIGNAL);
  }

  // Once the watched end turned readable.
  host_resolver::endpoints take() { return m_future.get(); }

private:
  int m_signal_end;
  std::promise<host_resolver::endpoints> m_answer;
  std::future<host_resolver::endpoints> m_future;
};

class probe : public std::enable_shared_from_this<probe> {
public:
  probe(asio::any_io_executor executor, std::string endpoint, ping_handler done)
      : m_strand(asio::make_strand(executor)),
        m_socket(m_strand),
        m_timer(m_strand),
        m_lookup_watch(m_strand),
        m_endpoint(std::move(endpoint)),
        m_done(std::move(done)) {}

  void start(std::shared_ptr<const host_resolver> resolver, probe_target target, std::chrono::milliseconds limit) {
    asio::dispatch(m_strand, [self = shared_from_this(), resolver = std::move(resolver), target = std::move(target),
                              limit] { self->start_on_strand(*resolver, target, limit); });
  }

private:
  void start_on_strand(const host_resolver& resolver, const probe_target& target, std::chrono::milliseconds limit) {
    m_started = clock::now();
    m_timer.expires_after(limit);
    m_timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->finish(false);
    });
    std::error_code literal_error;
    const auto address = asio::ip::make_address(target.host, literal_error);
    if (!literal_error) {
      asio::post(m_strand, [self = shared_from_this(), endpoint = asio::ip::tcp::endpoint(address, target.port)] {
        self->connect({endpoint});
      });
      return;
    }
    auto [mailbox, watched_end] = lookup_mailbox::open();
    std::error_code watch_error;
    if (mailbox) m_lookup_watch.assign(watched_end, watch_error);
    if (!mailbox || watch_error) {
      if (watch_error) ::close(watched_end);
      finish(false); // no way to hear the answer: as a name that did not resolve
      return;
    }
    m_lookup_watch.async_wait(asio::posix::descriptor_base::wait_read,
                              [self = shared_from_this(), mailbox](const std::error_code& error) {
                                if (error || self->m_finished) return;
                                self->connect(mailbox->take());
                              });
    resolver.resolve(m_strand, target.host, target.port,
                     [mailbox](host_resolver::endpoints found) { mailbox->deliver(std::move(found)); });
  }

  void connect(host_resolver::endpoints endpoints) {
    if (m_finished) return;
    if (endpoints.empty()) {
      finish(false);
      return;
    }
    asio::async_connect(m_socket, endpoints, [self = shared_from_this()](const std::error_code& error, const auto&) {
      self->finish(!error);
    });
  }

  void finish(bool reachable) {
    if (m_finished) return;
    m_finished = true;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - m_started);
    std::error_code ignored;
    m_socket.close(ignored);
    m_lookup_watch.close(ignored);
    m_timer.cancel();
    m_done(ping_result{m_endpoint, static_cast<std::uint64_t>(elapsed.count()), reachable});
  }

  asio::strand<asio::any_io_executor> m_strand;
  asio::ip::tcp::socket m_socket;
  asio::steady_timer m_timer;
  asio::posix::stream_descriptor m_lookup_watch;
  std::string m_endpoint;
  ping_handler m_done;
  clock::time_point m_started;
  bool m_finished = false;
};

} // namespace

void ping_gateway(asio::any_io_executor executor, std::shared_ptr<const host_resolver> resolver, std::string endpoint,
                  ping_handler done, std::chrono::milliseconds time_limit) {
  auto target = probe_target_for(endpoint);
  if (!target.ok()) {
    done(target.failure());
    return;
  }
  auto operation = std::make_shared<probe>(executor, std::move(endpoint), std::move(done));
  operation->start(std::move(resolver), std::move(target.value()), time_limit);
}

} // namespace quenra::commands
