// Which addresses the updater may fetch from. Code comes from these addresses, so only
// TLS-protected ones are used, except plain http to this machine itself, which carries
// nothing over a network (test servers and local mirrors use it).
#pragma once

#include <string>
#include <string_view>

namespace mendrel {

// True for an https address, and for an http address whose host is a literal loopback
// address (127.0.0.0/8 or ::1). A name such as "localhost" does not count: what it
// resolves to is not this program's to decide.
bool isAllowedUpdateURL(std::string_view url);
// True when the address uses https.
bool isHttpsURL(std::string_view url);

}  // namespace mendrel
