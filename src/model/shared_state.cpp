/*
 * Copies the settings that ControlValues also has; log_path and video_extensions have no
 * counterpart there.
 */
#include "model/shared_state.h"

namespace zephrane {

ControlValues controls_from(const ConversionSettings& settings) {
  ControlValues values;
  values.source_path = settings.source_path;
  values.codec = settings.codec;
  values.cq = settings.cq;
  values.preset = settings.preset;
  values.audio_codec = settings.audio_codec;
  values.dry_run = settings.dry_run;
  values.delete_original = settings.delete_original;
  // The one field whose name differs between the two records.
  values.reencode_h265 = settings.reencode_existing_h265;
  values.dark_mode = settings.dark_mode;
  values.skip_already_converted = settings.skip_already_converted;
  return values;
}

}  // namespace zephrane
