#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::platform {

// The command line that hands exactly these arguments to a program that splits its line by the Windows
// rules (CommandLineToArgvW, the C runtime): the program path in double quotation marks, then each argument
// after one space, quoted only where it must be (empty, or holding white space or a quotation mark), with
// backslashes doubled only where they come before a quotation mark.
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

// This process's own command line split by those rules, each argument as UTF-8, the program first.
std::vector<std::string> own_command_line_arguments();

}  // namespace quorvex::platform
