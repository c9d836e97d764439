/*
 * Entry point: program_main never returns and ends the process itself.
 */
#include "main/program_main.hpp"

int main() {
    quorvex::program_main();
}
