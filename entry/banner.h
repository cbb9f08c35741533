// The three lines that identify the program, printed before any job runs.
#pragma once

// Writes the banner to standard output, each line followed by an empty line.
void PrintBanner();
