#include "assets/app_origin.hpp"

namespace quenra::assets {

bool is_app_origin_uri(std::string_view uri) {
  if (!uri.starts_with(app_origin)) return false;
  const std::string_view rest = uri.substr(app_origin.size());
  // After the authority only a path, a query or a fragment may follow; this rejects
  // look-alikes such as "quenra://localhost.example" or "quenra://localhost:81".
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

navigation_verdict judge_navigation(std::string_view uri, bool followed_link) {
  // Object URLs the page made itself (file downloads) belong to the app origin too.
  constexpr std::string_view blob_prefix = "blob:";
  const std::string_view inner = uri.starts_with(blob_prefix) ? uri.substr(blob_prefix.size()) : uri;
  if (is_app_origin_uri(inner)) return navigation_verdict::load;
  const bool web_link = uri.starts_with("https://") || uri.starts_with("http://");
  return web_link && followed_link ? navigation_verdict::open_in_browser : navigation_verdict::refuse;
}

} // namespace quenra::assets
