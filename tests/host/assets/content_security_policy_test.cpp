/*
 * Checks how script digests are merged into a configured Content Security Policy: they join the
 * script-src list while the other directives stay untouched.
 */
#include "assets/content_security_policy.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quenra::assets {
namespace {

constexpr std::string_view base = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// Digests go behind the sources already listed, the shell's before the page's.
TEST(CompletePolicy, AppendsShellThenPageDigestsToScriptSrcOnly) {
  const std::array<std::string_view, 2> shell{"'sha256-shellA'", "'sha256-shellB'"};
  const std::array<std::string_view, 1> page{"'sha256-page'"};
  EXPECT_EQ(complete_policy(base, shell, page),
            "default-src 'self'; script-src 'self' 'sha256-shellA' 'sha256-shellB' 'sha256-page'; "
            "style-src 'self' 'unsafe-inline'");
}

// Covers a repeat within the shell list, one between shell and page, and a source the policy
// already has ('self'). Of four entries only one is added.
TEST(CompletePolicy, AddsEachDigestOnce) {
  const std::array<std::string_view, 2> shell{"'sha256-x'", "'sha256-x'"};
  const std::array<std::string_view, 2> page{"'sha256-x'", "'self'"};
  EXPECT_EQ(complete_policy(base, shell, page),
            "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self' 'unsafe-inline'");
}

// A policy that lacks script-src comes back unchanged; the directive is not created to hold the
// digest.
TEST(CompletePolicy, LeavesPolicyAloneWithoutDigestsOrScriptSrc) {
  EXPECT_EQ(complete_policy(base, {}, {}), base);
  const std::array<std::string_view, 1> page{"'sha256-page'"};
  // "script-src-elem" is another directive, not script-src.
  EXPECT_EQ(complete_policy("default-src 'self'; script-src-elem 'self'", {}, page),
            "default-src 'self'; script-src-elem 'self'");
}

} // namespace
} // namespace quenra::assets
