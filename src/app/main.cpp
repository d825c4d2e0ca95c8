/*
 * Process entry point: hands the arguments to run() and exits with its status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return lumisk::run(argc, argv); }
