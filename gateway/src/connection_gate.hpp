#pragma once
// Holds connections while they wait for a whole request, so that only a request that has
// fully arrived takes a worker: an idle keep-alive socket or a client trickling its header or
// body costs one entry in an epoll set, and is closed at its deadline. Every body shape is
// waited for here: a length, a chunked body (decoded here), one announced by `Expect:
// 100-continue` (the gate says "100 Continue" itself). A request whose framing is bad or over
// a limit is answered here and closed.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "atomic_file.hpp"
#include "client_connection.hpp"
#include "request_framing.hpp"

namespace quenra::gateway {

struct gate_limits {
  std::chrono::milliseconds idle{5000};    // no byte of a next request
  std::chrono::milliseconds header{10000}; // from the first byte until the header ends
  std::chrono::milliseconds body{30000};   // from the end of the header until the body is in
  std::chrono::milliseconds linger{2000};  // after a refusal, what the client still sends is read and dropped
  std::size_t linger_bytes = 4 * 1024 * 1024;
  framing_limits framing;
  std::size_t max_waiting = 512;
};

class connection_gate {
public:
  using ready_handler = std::function<void(std::shared_ptr<client_connection>)>;

  connection_gate(gate_limits limits, ready_handler on_ready);
  ~connection_gate();
  connection_gate(const connection_gate&) = delete;
  connection_gate& operator=(const connection_gate&) = delete;

  // From any thread; after stop() the connection is closed instead.
  void admit(std::shared_ptr<client_connection> connection);
  // Closes every waiting connection and ends the gate's thread.
  void stop();

private:
  using clock = std::chrono::steady_clock;
  struct waiting {
    std::shared_ptr<client_connection> connection;
    clock::time_point deadline;
    bool started = false;                    // a byte of the request has come
    std::optional<request_head> head;        // once the header has ended
    std::unique_ptr<chunked_decoder> chunks; // of a chunked body
    bool continue_sent = false;
    bool refused = false; // answered and closing: what still comes is dropped
    std::size_t dropped = 0;
  };
  enum class settled { waiting, gone };

  void run();
  void take_admitted();
  settled settle(int fd, waiting& entry); // dispatches, keeps waiting, or refuses
  void refuse(waiting& entry, int status, const std::string& reason, const std::string& origin);
  void dispatch(int fd, waiting& entry, std::size_t request_size);
  void close_expired();
  void forget(int fd);
  void wake();

  gate_limits m_limits;
  ready_handler m_on_ready;
  unique_fd m_epoll;
  unique_fd m_wakeup; // eventfd
  std::mutex m_mutex;
  std::vector<std::shared_ptr<client_connection>> m_admitted;
  bool m_stopping = false;
  std::unordered_map<int, waiting> m_waiting; // gate thread only
  std::thread m_thread;
};

} // namespace quenra::gateway
