#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvex {

// The message with its "{}" placeholders filled from `values` in order, in one pass: a value that itself
// holds "{}" (an app's name, a path) comes out intact and is never filled again. Placeholders without a
// value stay as they are.
std::string fill_placeholders(std::string_view message, std::initializer_list<std::string_view> values);

}  // namespace quorvex
