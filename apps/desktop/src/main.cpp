// Kavrel entry point.
#include "startup.hpp"

int main(int argc, char** argv) { return kvr_desktop::run_desktop(argc, argv); }
