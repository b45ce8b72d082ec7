#include "shell/page_scheme.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "shell/gobject_ptr.h"
#include "shell/page_files.h"

namespace corvane::shell {
namespace {

struct SchemeData {
  std::string root;
  std::string contentSecurityPolicy;
};

void respond(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
             std::string_view mimeType, const std::string& contentSecurityPolicy) {
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  const std::string type(mimeType);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The files are fixed for the life of the program; nothing is worth revalidating, and
  // nothing should end up in a cache on disk.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type goes into the headers too: with headers of its own, the response shows the
  // page no other Content-Type.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The page's policy holds from the first byte, and also for a document whose own meta
  // tag could be left out or come too late.
  if (!contentSecurityPolicy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", contentSecurityPolicy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void respondNotFound(WebKitURISchemeRequest* request, const std::string& contentSecurityPolicy) {
  static constexpr char text[] = "not found\n";
  g_autoptr(GBytes) body = g_bytes_new_static(text, sizeof text - 1);
  respond(request, body, 404, "Not Found", "text/plain", contentSecurityPolicy);
}

// The page file a request names, or nothing when it names none.
std::optional<std::string> requestedFile(const char* uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr);
  if (parsed == nullptr) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  if (host == nullptr || pageHost != host) return std::nullopt;
  return pageFileForPath(g_uri_get_path(parsed));
}

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const std::optional<std::string> file = requestedFile(webkit_uri_scheme_request_get_uri(request));
  if (!file) {
    respondNotFound(request, scheme->contentSecurityPolicy);
    return;
  }
  const std::string path = scheme->root + "/" + *file;
  // A folder is no file: lookup_data fails on it, so "/assets" answers 404 too.
  g_autoptr(GBytes) body =
      g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (body == nullptr) {
    respondNotFound(request, scheme->contentSecurityPolicy);
    return;
  }
  respond(request, body, 200, "OK", mimeTypeFor(*file), scheme->contentSecurityPolicy);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, const std::string& scheme,
                        const std::string& resourceRoot, const std::string& contentSecurityPolicy) {
  std::string root = resourceRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &onRequest, new SchemeData{std::move(root), contentSecurityPolicy},
      [](gpointer data) { delete static_cast<SchemeData*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool isOnOrigin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace corvane::shell
