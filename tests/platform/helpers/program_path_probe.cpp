// Answers each line on standard input with the path the program reports for itself, so that a test
// can change the program's file between two answers.
#include <iostream>
#include <string>

#include "platform/program_path.hpp"

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        const auto path = quorvex::platform::running_program_path();
        std::cout << (path ? path->string() : "error: " + path.error()) << std::endl;
    }
}
