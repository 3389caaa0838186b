// The BEL.USE record, byte by byte.
#include <gtest/gtest.h>

#include "board/change_record.h"
#include "test_support.h"

namespace orvane::test {
namespace {

TEST(ChangeRecordTest, DecodesFieldsByOffsetAndEncodesEveryByteBack) {
  std::array<std::uint8_t, kChangeRecordSize> bytes;
  // Each byte holds 0xA0 plus its offset, so a field read from the wrong place shows in its value:
  // offset 4 gives 0xA4, and offsets 60 and 61, low byte first, give 0xDDDC.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  bytes[0] = 0x00;
  bytes[1] = 0x00;
  const char name[] = "JOHN DOE";
  // sizeof counts the closing NUL, so nine bytes are copied, to offsets 8 to 16.
  std::copy(name, name + sizeof name, bytes.begin() + 8);  // bytes after the NUL stay as they are

  ChangeRecord record = decode_change_record(bytes);
  EXPECT_EQ(record.status, 0);
  EXPECT_EQ(record.security_level, 0xA4);
  EXPECT_EQ(record.name_text(), "JOHN DOE");
  EXPECT_EQ(record.record_number, 0xDDDC);
  EXPECT_EQ(encode_change_record(record), bytes) << "the 58 other bytes round-trip";

  // Changing two fields may alter only their own bytes: 0x0312 goes out as 0x12, then 0x03.
  record.status = 1;
  record.record_number = 0x0312;
  std::array<std::uint8_t, kChangeRecordSize> done = bytes;
  done[0] = 1;
  done[60] = 0x12;
  done[61] = 0x03;
  EXPECT_EQ(encode_change_record(record), done);
}

TEST(ChangeRecordTest, ValidNamesHaveOneTo25Characters) {
  struct {
    std::string label;
    std::string raw;  // the 52 name bytes, NUL-filled after
    std::string text;
    bool valid;
  } cases[] = {
      {"ordinary", "JOHN DOE", "JOHN DOE", true},
      {"25 characters", std::string(25, 'N'), std::string(25, 'N'), true},
      {"empty", "", "", false},
      {"26 characters", std::string(26, 'N'), std::string(26, 'N'), false},
      {"no NUL before offset 60", std::string(52, 'N'), std::string(52, 'N'), false},
  };
  for (const auto& c : cases) {
    Bytes bytes = sample::change_record(0, 10, c.raw, 0);
    // The span's length is part of its type, so the 62 here must equal kChangeRecordSize.
    ChangeRecord record =
        decode_change_record(std::span<const std::uint8_t, kChangeRecordSize>(bytes.data(), 62));
    // A bad name is still returned as text, up to all 52 bytes; only has_valid_name() turns it
    // down.
    EXPECT_EQ(record.name_text(), c.text) << c.label;
    EXPECT_EQ(record.has_valid_name(), c.valid) << c.label;
  }
}

}  // namespace
}  // namespace orvane::test
