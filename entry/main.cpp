#include <string>
#include <vector>

#include "core/platform.h"
#include "entry/entry.h"

// Where the system's own command line is wide (Windows), it stands in for argv, which holds only
// what the system's code page can spell.
int main(int argc, char** argv) {
  platform::PrepareProcess();
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<char*> vector;
  vector.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) vector.push_back(argument.data());
  vector.push_back(nullptr);
  return RunEntry(int(arguments.size()), vector.data());
}
