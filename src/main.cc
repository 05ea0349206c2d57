// The process entry: the whole run lives in the driver.
#include "driver/startup.h"

int main(int argc, char** argv) { runProgram(argc, argv); }
