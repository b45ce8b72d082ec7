// Serves the page files embedded as a GResource bundle to the web view through a URI
// scheme of the program's own ("corvane://app/index.html").
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace corvane::shell {

// The one host of the page's addresses: the page's origin is <scheme>://app.
inline constexpr std::string_view pageHost = "app";

// Registers `scheme` on `context` to answer from the resource folder `resourceRoot` (the
// folder that holds index.html), and declares it secure and CORS-enabled so the page's
// module scripts and fetches work as on an https origin. Every response carries
// `contentSecurityPolicy` as its Content-Security-Policy header (none when empty).
void registerPageScheme(WebKitWebContext* context, const std::string& scheme,
                        const std::string& resourceRoot,
                        const std::string& contentSecurityPolicy = {});

// Whether `uri` is an address on the page's origin `origin` ("corvane://app").
bool isOnOrigin(std::string_view uri, std::string_view origin);

}  // namespace corvane::shell
