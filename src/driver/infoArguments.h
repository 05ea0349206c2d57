// "--version", "--help" and "--keygen", each as the one argument of the command line.
#pragma once

// Answers on standard output and returns true, with the exit code in *exitCode, when the
// command line is "--version", "--help" or "--keygen" alone; any other command line is left
// to the parser.
bool printRequestedInfo(int argc, char** argv, int* exitCode);
