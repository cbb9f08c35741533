#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/block_span.h"
#include "core/local_file.h"
#include "core/verbosity.h"
#include "mend/rebuilt_areas.h"
#include "tests/support/test_support.h"

namespace {

// Two outputs of one pass, the second a short last block: each gets its own area, only the part
// inside its span is written, and the total adds to what the pass wrote before.
TEST(WriteRebuiltAreasTest, WritesEachAreaInsideItsSpanAndSaysTheTotal) {
  TempDir dir;
  LocalFile file;
  ASSERT_TRUE(file.Create(dir / "t", 14));
  const BlockSpan whole{&file, 0, 8};
  const BlockSpan shortLast{&file, 8, 6};
  const std::vector<const BlockSpan*> outputs{&whole, &shortLast};
  const std::string areas = "abcd----ABCD----";  // two areas, a stride of 8
  const auto* bytes = reinterpret_cast<const uint8_t*>(areas.data());

  uint64_t written = 100;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(WriteRebuiltAreas(outputs, bytes, 8, 0, 4, written, NoiseQuiet));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(written, 108u);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(WriteRebuiltAreas(outputs, bytes, 8, 4, 4, written, NoiseDefault));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing recovered data\rWrote 114 bytes to disk\n");
  file.Close();  // so that the file can be read beside it on every system
  Bytes content = ReadFile(dir / "t");
  EXPECT_EQ(std::string(content.begin(), content.end()), "abcdabcdABCDAB");
}

}  // namespace
