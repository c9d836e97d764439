#pragma once

#include <string>
#include <string_view>

// Where a redirect leads. The Windows client follows redirects itself, and a server may name the next
// address relative to the one it answered ("next.json", "../x/next.json", "//host/path").
namespace quorvex {

// `reference` read against the absolute address `base` by the rules of RFC 3986 (section 5.2): a relative
// path replaces the last segment of the base's path, "." and ".." segments are removed, a reference with a
// scheme stands for itself. Whether the result may be used (https only) is the caller's decision.
std::string resolve_reference(std::string_view base, std::string_view reference);

}  // namespace quorvex
