// The throughput bench can be pointed at one running gateway again and again.
#include "gateway_fixture.hpp"

namespace quenra::gateway::testing {
namespace {

using bench_client = gateway_test;

TEST_F(bench_client, runs_twice_in_a_row_against_one_gateway) {
  std::vector<std::string> args = {"--mebibytes", "1", "--url", m_gateway->url(), "--token", token()};
  for (int run = 1; run <= 2; ++run) {
    auto result = run_to_end(QUENRA_GATEWAY_BENCH_BIN, args);
    EXPECT_EQ(result.status, 0) << "run " << run << ": " << result.err;
    EXPECT_NE(result.out.find("download"), std::string::npos) << "run " << run << ": " << result.out;
  }
}

} // namespace
} // namespace quenra::gateway::testing
