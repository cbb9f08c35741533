#include "core/console.h"

#include "core/bits.h"
#include "core/platform.h"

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

// Each call hands the platform one whole piece of text; the platform writes it unbuffered, so
// standard output never holds anything back when an error follows.

void PrintText(const std::string& text) { platform::WriteStream(platform::Stream::Output, text); }

void PrintLine(const std::string& text) { platform::WriteStream(platform::Stream::Output, text + "\n"); }

void PrintError(const std::string& text) { platform::WriteStream(platform::Stream::Error, text + "\n"); }

void PrintProgress(const char* label, uint32_t permille) {
  PrintText(label + std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%\r");
}
