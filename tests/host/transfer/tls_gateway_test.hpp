#pragma once
// Where every test of the host's https path starts: the stand-in gateway with one token, a test
// certificate authority that only this process trusts, and an io_context run on its own threads.
#include "gateway_process.hpp"
#include "test_authority.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quenra::transfer {

class tls_gateway_test : public ::testing::Test {
protected:
  tls_gateway_test(std::string token, int threads) : m_token(std::move(token)), m_thread_count(threads) {}

  void SetUp() override {
    // OpenSSL's own variable: the host trusts what the system trusts, here this test's authority.
    setenv("SSL_CERT_FILE", m_authority.certificate().c_str(), 1);
    m_gateway = std::make_unique<gateway::testing::gateway_process>(
        QUENRA_GATEWAY_BIN,
        gateway::testing::start_options{.data_dir = m_dir.path(), .tokens = {m_token}, .extra_args = {}});
    for (int i = 0; i < m_thread_count; ++i) m_threads.emplace_back([this] { m_io.run(); });
  }

  void TearDown() override {
    m_work.reset();
    for (auto& thread : m_threads) thread.join();
    unsetenv("SSL_CERT_FILE");
  }

  asio::any_io_executor executor() { return m_io.get_executor(); }

  static test_support::server_certificate_request for_localhost(std::string stem) {
    return {.file_stem = std::move(stem), .dns_names = {"localhost"}, .ip_addresses = {"127.0.0.1"}};
  }

  std::string m_token;
  gateway::testing::temp_dir m_dir;
  test_support::test_authority m_authority{m_dir.path(), "trusted"};
  std::unique_ptr<gateway::testing::gateway_process> m_gateway;

private:
  int m_thread_count;
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
  std::vector<std::thread> m_threads;
};

} // namespace quenra::transfer
