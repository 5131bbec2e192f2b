/*
 * Hooks two WebKit signals of a view and answers navigations and permission requests itself, so
 * WebKit's default handling of them is not reached. A navigation is judged from its URI and
 * whether a link was clicked, and the verdict becomes use, ignore, or ignore plus handing the URI
 * to the desktop. No state is kept between requests.
 */
#include "shell/page_guard.hpp"

#include "assets/app_origin.hpp"

#include <gtk/gtk.h>

namespace quenra::shell {
namespace {

// A view not yet placed in a window is its own topmost widget, which is not a toplevel; the null
// parent then stands for no window.
void open_in_browser(WebKitWebView* view, const char* uri) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* window = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  // A missing browser is not the page's concern; the host writes no log.
  gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, nullptr);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // A response decision is another class, so the cast below would not fit it; FALSE leaves it to
  // WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;

  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool followed_link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;

  switch (assets::judge_navigation(uri ? uri : "", followed_link)) {
  case assets::navigation_verdict::load:
    // The application has exactly one window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      webkit_policy_decision_ignore(decision);
    else
      webkit_policy_decision_use(decision);
    break;
  case assets::navigation_verdict::open_in_browser:
    webkit_policy_decision_ignore(decision);
    open_in_browser(view, uri);
    break;
  case assets::navigation_verdict::refuse:
    webkit_policy_decision_ignore(decision);
    break;
  }
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

} // namespace

void guard_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

} // namespace quenra::shell
