/*
 * Hands the process's entry to velto_desktop::main, which never returns.
 */
#include "startup.hpp"

int main() { velto_desktop::main(); }
