// The program's entry: parses the command line, prints the banner, runs one job and returns its
// exit code as the process status.
#pragma once

int RunEntry(int argc, char** argv);
