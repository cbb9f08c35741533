// The files installed beside the program: the manual page and the bash completion.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry/command_line.h"
#include "job/exit_code.h"
#include "tests/support/test_support.h"

namespace {

// Tests the roff source and the completion script as text and by running them. The manual tests
// search the raw page for exact lines, built from the captured usage text and from the range of
// exit codes, so a new option or code without an entry fails; groff then checks the markup. The
// completion tests source the script in a real bash with a made-up command line, and compare the
// candidates on stdout and the compopt requests on stderr with fixed lists.
std::string ManualPage() {
  Bytes bytes = ReadFile(SourcePath("dist/par2.1"));
  return std::string(bytes.begin(), bytes.end());
}

// The options as the usage text lists them: "-b<n>", "-u", "-v", "--", ...
std::vector<std::string> UsageOptions() {
  testing::internal::CaptureStdout();
  PrintUsage();
  std::istringstream usage(testing::internal::GetCapturedStdout());
  std::vector<std::string> options;
  for (std::string line; std::getline(usage, line);) {
    // The name ends at the first space or bracket: in "  -b<n>  text" that is index 7, so five
    // characters from index 2 give "-b<n>". With neither present, substr runs to the end of the
    // line.
    if (line.rfind("  -", 0) == 0) options.push_back(line.substr(2, line.find_first_of(" [", 2) - 2));
  }
  return options;
}

// The roff line that opens the manual's entry for an option of the usage text.
std::string EntryHeading(const std::string& option) {
  std::string name;
  bool takesNumber = option.size() > 3 && option.ends_with("<n>");
  for (char c : takesNumber ? option.substr(0, option.size() - 3) : option) {
    // Roff wants a literal minus written as \-, so "-b<n>" becomes ".BI \-b n" and "--" becomes
    // ".B \-\-".
    name += c == '-' ? std::string("\\-") : std::string(1, c);
  }
  return takesNumber ? ".BI " + name + " n\n" : ".B " + name;
}

TEST(ManualPage, HasAnEntryForEveryOptionOfTheUsageTextAndTheThreadOptions) {
  std::vector<std::string> options = UsageOptions();
  // Stops here if the usage layout no longer parses; with an empty list the loop below would check
  // almost nothing.
  ASSERT_EQ(options.size(), 12u);
  options.insert(options.end(), {"-t<n>", "-T<n>"});
  std::string page = ManualPage();
  for (const std::string& option : options) {
    EXPECT_NE(page.find("\n.TP\n" + EntryHeading(option)), std::string::npos) << option;
  }
}

TEST(ManualPage, NamesTheAliasesAndEveryExitCode) {
  std::string page = ManualPage();
  EXPECT_EQ(page.find(".SH NAME\npar2, dev2ivivad, zad2erovir, vad2erozod \\- "), page.find(".SH NAME"));
  size_t exitStatus = page.find(".SH EXIT STATUS\n");
  ASSERT_NE(exitStatus, std::string::npos);
  for (int code = ExitOk; code <= ExitNoMemory; ++code) {
    // Searching from the section heading ignores numbered entries elsewhere, and the closing
    // newline keeps 1 from matching 10.
    EXPECT_NE(page.find(".TP\n.B " + std::to_string(code) + "\n", exitStatus), std::string::npos) << code;
  }
}

TEST(ManualPage, FormatsWithoutWarnings) {
  if (!std::filesystem::exists("/usr/bin/groff")) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  // With -z groff prints no formatted page, and -ww turns on all warnings, which arrive on stderr
  // and need not change the exit code.
  RunResult result = RunProgram("/usr/bin/groff", {"-man", "-ww", "-z", SourcePath("dist/par2.1")}, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
}

// Runs the completion function for a command line being typed (the last word is the one under
// the cursor) and returns the candidates, sorted, one a line, and what it asked of compopt.
RunResult Complete(const std::string& cwd, const std::vector<std::string>& words) {
  // The compopt builtin fails outside a live completion, so a function shadows it and logs its
  // arguments. The count test avoids the blank line printf would print for no candidates, and
  // LC_ALL=C sorts by bytes, capitals first.
  static const char kScript[] =
      "compopt() { echo \"compopt $*\" >&2; }\n"
      "source \"$1\"; shift\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
      "_par2\n"
      "((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
  // After -c and the script, "bash" fills $0, which makes the completion file $1.
  std::vector<std::string> args = {"-c", kScript, "bash", SourcePath("dist/par2.bash-completion")};
  args.insert(args.end(), words.begin(), words.end());
  return RunProgram("/bin/bash", args, cwd);
}

TEST(BashCompletion, OffersCommandsOptionsAndTheRightFiles) {
  TempDir dir;
  for (const char* name : {"set.par2", "set.vol0+1.par2", "OLD.PAR", "old.p01", "Mixed.Par2", "data.bin"}) {
    WriteFile(dir / name, "x");
  }
  std::filesystem::create_directory(dir / "sub");
  const std::string kAllFiles = "Mixed.Par2\nOLD.PAR\ndata.bin\nold.p01\nset.par2\nset.vol0+1.par2\nsub\n";
  const std::string kSetFiles = "Mixed.Par2\nOLD.PAR\nold.p01\nset.par2\nset.vol0+1.par2\nsub\n";
  const std::string kCreateOptions = "--\n-T\n-b\n-c\n-f\n-l\n-m\n-n\n-q\n-r\n-s\n-t\n-u\n-v\n";
  // Verify and repair refuse the options of creating.
  const std::string kCheckOptions = "--\n-T\n-m\n-q\n-t\n-v\n";
  // Once a set name is given, repair offers data files too, and a file name or "--" ends the
  // options. The aliases imply their command, even when called by full path.
  const struct {
    std::vector<std::string> words;
    std::string candidates;
  } kCases[] = {
      {{"par2", ""}, "c\ncreate\nr\nrepair\nv\nverify\n"},
      {{"par2", "re"}, "repair\n"},
      {{"par2", "v", ""}, kSetFiles},
      {{"par2", "Verify", "-q", "s"}, "set.par2\nset.vol0+1.par2\nsub\n"},
      {{"par2", "r", "-"}, kCheckOptions},
      {{"par2", "c", "-"}, kCreateOptions},
      {{"par2", "c", ""}, kAllFiles},
      {{"par2", "c", "-r10", "set.par2", ""}, kAllFiles},
      {{"par2", "r", "set.par2", "d"}, "data.bin\n"},
      {{"par2", "v", "set.par2", "-"}, ""},
      {{"par2", "v", "--", "-"}, ""},
      {{"par2", "v", "--", "o"}, "old.p01\n"},
      {{"zad2erovir", ""}, kSetFiles},
      {{"/usr/bin/vad2erozod", "-"}, kCheckOptions},
      {{"dev2ivivad", "-"}, kCreateOptions},
      {{"dev2ivivad", "d"}, "data.bin\n"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(testing::PrintToString(test.words));
    RunResult result = Complete(dir.path(), test.words);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, test.candidates);
  }
}

TEST(BashCompletion, LeavesNoSpaceAfterAnOptionThatTakesANumber) {
  TempDir dir;
  // A number must follow "-r" directly, as in "-r10", so the space bash would add has to be
  // suppressed.
  EXPECT_EQ(Complete(dir.path(), {"par2", "c", "-r"}).err, "compopt -o nospace\n");
  EXPECT_EQ(Complete(dir.path(), {"par2", "c", "-u"}).err, "");
  EXPECT_EQ(Complete(dir.path(), {"par2", "c", "-"}).err, "");
}

}  // namespace
