/*
 * Passes the command line to the driver and returns its result as the exit status.
 */
#include "driver/entry.h"

int main(int argc, char** argv) { return adrfix::driver::Main(argc, argv); }
