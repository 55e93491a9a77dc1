/*
 * Program entry: all work happens in zv::lib::run; main then returns 0.
 */
#include "lib/run.hpp"

int main() { zv::lib::run(); }
