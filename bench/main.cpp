// varnel_bench: every benchmark of bench/*.cpp, then the headline figures (see summary.hpp).
#include "summary.hpp"

int main(int argc, char** argv) { return varnel::bench::run_all(argc, argv); }
