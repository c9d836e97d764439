#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvex::platform {

// The command line that hands exactly these arguments to a program that splits its line by the Windows
// rules (CommandLineToArgvW, the C runtime): the program path in double quotation marks, then each argument
// after one space, quoted only where it must be (empty, or holding white space or a quotation mark), with
// backslashes doubled only where they come before a quotation mark.
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace quorvex::platform
