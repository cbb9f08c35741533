/*
 * Escapes names for display and sends printed text through Emit, which writes it at once or, while
 * HoldOutput has set a hold, appends it there until Write.
 */
#include "core/console.h"

#include "core/bits.h"
#include "core/platform.h"

std::string ShownName(const std::string& name) {
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    // As a signed char, UTF-8 bytes would be negative and pass the test for below 32.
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

namespace {

// Not owned; it must stay alive until HoldOutput replaces it.
HeldOutput* heldOutput = nullptr;

// Each call hands the platform one whole piece of text; the platform writes it unbuffered, so
// standard output never holds anything back when an error follows.
void Emit(platform::Stream stream, std::string text) {
  if (heldOutput != nullptr) {
    heldOutput->Keep(stream, std::move(text));
  } else {
    platform::WriteStream(stream, text);
  }
}

}  // namespace

void HeldOutput::Write() const {
  // Bypasses Emit, so a hold still in force does not keep the text again. Nothing is cleared: a
  // second call repeats it.
  for (const auto& [stream, text] : texts_) platform::WriteStream(stream, text);
}

void HoldOutput(HeldOutput* hold) { heldOutput = hold; }

void PrintText(const std::string& text) { Emit(platform::Stream::Output, text); }

void PrintLine(const std::string& text) { Emit(platform::Stream::Output, text + "\n"); }

void PrintError(const std::string& text) { Emit(platform::Stream::Error, text + "\n"); }

void PrintProgress(const char* label, uint32_t permille) {
  // 1000 prints as 100.0%; the carriage return lets later text overwrite it.
  PrintText(label + std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%\r");
}
