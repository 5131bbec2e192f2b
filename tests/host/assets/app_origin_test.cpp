/*
 * Checks which addresses count as the app's own origin, and whether a navigation is loaded in the
 * window, handed to the browser or refused. Both functions are tested through plain tables of
 * addresses and expected answers.
 */
#include "assets/app_origin.hpp"

#include <gtest/gtest.h>

namespace quenra::assets {
namespace {

TEST(AppOrigin, RecognisesOnlyTheAppOriginItself) {
  const struct {
    const char* uri;
    bool app;
  } cases[] = {
      {"quenra://localhost", true},
      {"quenra://localhost/", true},
      {"quenra://localhost/index.html?x#y", true},
      {"quenra://localhost#settings", true},
      {"quenra://localhost.example/", false},
      {"quenra://localhost:8080/", false},
      {"quenra://localhost@evil/", false},
      {"quenra://other/index.html", false},
      {"https://localhost/", false},
      {"file:///home/user/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin_uri(c.uri), c.app) << c.uri;
}

// A web address goes to the browser only if a link was followed; the same https address without
// one is refused. Blob addresses are judged by the origin inside them. Schemes such as file, data,
// javascript and mailto are refused even for a followed link.
TEST(AppOrigin, JudgesNavigations) {
  using enum navigation_verdict;
  const struct {
    const char* uri;
    bool followed_link;
    navigation_verdict verdict;
  } cases[] = {
      {"quenra://localhost/index.html#home", false, load},
      {"quenra://localhost/index.html#home", true, load},
      {"blob:quenra://localhost/8f2c41e0-4c9b-4d0b-9f43-1c1b8e5f7a10", true, load},
      {"https://app.quenra.network/downloads", true, open_in_browser},
      {"http://127.0.0.1:8185/", true, open_in_browser},
      {"https://app.quenra.network/downloads", false, refuse}, // scripted redirect
      {"file:///tmp/dropped.txt", false, refuse},              // a file dropped on the window
      {"file:///tmp/dropped.txt", true, refuse},
      {"blob:https://example.org/1", true, refuse},
      {"data:text/html,<p>x</p>", true, refuse},
      {"javascript:alert(1)", true, refuse},
      {"mailto:someone@example.org", true, refuse},
      {"about:blank", false, refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.uri, c.followed_link), c.verdict) << c.uri;
}

} // namespace
} // namespace quenra::assets
