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

// `address` with every byte that an address cannot hold as it is (a control character, the space, DEL and
// each byte of a character outside ASCII, taken as UTF-8) percent-encoded, the way servers' Location headers
// are read ("/files/ä b.exe" is "/files/%c3%a4%20b.exe"). Everything else, "%" included, stays as it is.
std::string encode_address(std::string_view address);

// `address` up to its fragment: the fragment is the client's own and never part of what a server is asked
// for.
std::string_view without_fragment(std::string_view address);

}  // namespace quorvex
