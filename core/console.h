// Console output shared by every job. Results, headings and progress go to standard output;
// errors go to standard error, after standard output has been flushed so that the two streams
// interleave in the order the lines were produced. Every call flushes, unless output is held: it is
// then written later, all of it in the order it was printed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"

// A name as messages show it: every control byte (0 to 31, and 127) as "\x" and two upper-case
// hex digits, so that no name can move the cursor or send escape sequences to the terminal; every
// other byte, those of UTF-8 characters included, as it is.
std::string ShownName(const std::string& name);

// A name in double quotes, as names stand in messages, its control bytes shown as ShownName does.
std::string Quoted(const std::string& name);

// Writes text and a line break to standard output.
void PrintLine(const std::string& text);

// Writes text (no line break) to standard output.
void PrintText(const std::string& text);

// Writes text and a line break to standard error.
void PrintError(const std::string& text);

// Text printed while output is held, kept in the order it was printed, standard output and
// standard error alike, until Write writes it as it would have been written.
class HeldOutput {
 public:
  void Keep(platform::Stream stream, std::string text) { texts_.emplace_back(stream, std::move(text)); }
  void Write() const;

 private:
  std::vector<std::pair<platform::Stream, std::string>> texts_;
};

// From here on everything printed is kept in hold instead of written; null writes again. Output
// is printed on the job's thread only, so this needs no lock.
void HoldOutput(HeldOutput* hold);

// Writes label, the per-mille value as "12.3%" and a carriage return (no line feed).
void PrintProgress(const char* label, uint32_t permille);
