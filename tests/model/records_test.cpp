/*
 * Pins the default values of the plain records, the texts of their enumerations and two palette
 * colours, so that a changed default fails a test.
 */
#include <gtest/gtest.h>

#include "model/palette.h"
#include "model/records.h"

namespace zephrane {
namespace {

TEST(Records, FileInfoFromPathAndSizeIsPending) {
  // The fields not named here take their default member initializers, which the lines below check.
  const FileInfo info{.path = "/v/clip.mp4", .original_size = 42};
  EXPECT_EQ(info.status, ConversionStatus::PENDING);
  EXPECT_EQ(info.new_size, 0);
  EXPECT_EQ(info.encode_time, 0.0);
  EXPECT_TRUE(info.error_message.empty());
  EXPECT_EQ(status_value(info.status), "Pending");
}

TEST(Records, SettingsDefaults) {
  const ConversionSettings s;
  EXPECT_EQ(s.source_path, "");
  // Comparing the end alone keeps the test independent of the folder that the default path names.
  EXPECT_TRUE(s.log_path.ends_with("ffmpeg_encode.log"));
  EXPECT_EQ(s.cq, 24);
  EXPECT_EQ(s.preset, "slow");
  EXPECT_EQ(s.codec, "hevc_nvenc");
  EXPECT_EQ(s.audio_codec, "copy");
  EXPECT_FALSE(s.dry_run);
  EXPECT_TRUE(s.delete_original);
  EXPECT_FALSE(s.reencode_existing_h265);
  EXPECT_FALSE(s.dark_mode);
  EXPECT_TRUE(s.skip_already_converted);
  // Vector equality compares order too, so moving an extension fails as much as dropping one.
  EXPECT_EQ(s.video_extensions,
            (std::vector<std::string>{".mp4", ".mkv", ".avi", ".mov", ".ts", ".m2ts", ".wmv", ".flv", ".webm"}));
}

TEST(Records, EnumerationValuesAreTheShownTexts) {
  // Going through kAllCodecs by index pins the order of the array along with the texts.
  EXPECT_EQ(codec_value(kAllCodecs[0]), "hevc_nvenc");
  EXPECT_EQ(codec_value(kAllCodecs[1]), "hevc_qsv");
  EXPECT_EQ(codec_value(kAllCodecs[2]), "hevc_amf");
  EXPECT_EQ(codec_value(kAllCodecs[3]), "libx265");
  EXPECT_EQ(status_value(ConversionStatus::PROCESSING), "Processing");
  EXPECT_EQ(status_value(ConversionStatus::COMPLETED), "Completed");
  EXPECT_EQ(status_value(ConversionStatus::SKIPPED), "Skipped");
  EXPECT_EQ(status_value(ConversionStatus::FAILED), "Failed");
  EXPECT_EQ(palette_for(true).success, "#a6e3a1");
  EXPECT_EQ(palette_for(false).success, "#16a34a");
}

}  // namespace
}  // namespace zephrane
