#include "core/console.h"

#include <cstdio>

#include "core/bits.h"

std::string ShownName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      shown += "\\x";
      AppendHexByte(shown, byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  quoted += ShownName(name);
  quoted += '"';
  return quoted;
}

void PrintText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void PrintProgress(const char* label, uint32_t permille) {
  std::printf("%s%u.%u%%\r", label, permille / 10, permille % 10);
  std::fflush(stdout);
}
