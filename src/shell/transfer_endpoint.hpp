#pragma once

#include "transfer/registry.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace quenra::shell {

// The app-origin paths of object transfers, apart from the asset table:
//   POST /transfers/<ticket>?offset=N  a part of an upload's bytes, in any order (204 when taken;
//   400 for an offset that is not plain decimal; 409, nothing kept, for a part that does not fit)
// (a verified download is saved by the host, see save_transfer).
// Answered only for the app page of the window whose transfers they are.
inline constexpr const char* transfer_path_prefix = "/transfers/";

// Gives `view` its transfers (the command bridge's), cancelled when the page they are for goes:
// a new document in the view (reload, navigation), the page's process ending, or the view
// destroyed.
void attach_transfers(WebKitWebView* view, std::shared_ptr<transfer::transfer_registry> transfers);

// Answers `request` when it is for a transfer path; false for every other path.
bool answer_transfer_request(WebKitURISchemeRequest* request);

} // namespace quenra::shell
