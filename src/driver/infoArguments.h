// "--version" and "--help", each as the one argument of the command line.
#pragma once

// Prints the version line, or the usage text, on standard output and returns true when the
// command line is "--version" or "--help" alone; any other command line is left to the parser.
bool printRequestedInfo(int argc, char** argv);
