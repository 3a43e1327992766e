// varnok-sim: runs a firmware image on the simulated Varnok.
#include "frontend/run.hpp"

int main(int argc, char** argv) { return varnok::frontend::main_program(argc, argv); }
