// What ffmpeg itself says about pixel formats: how many bits each carries, and
// which ones an encoder takes (and, from the same help, which sample rates).
// ffmpeg quietly picks another format when it is handed one the encoder
// does not take ("Incompatible pixel format ... auto-selecting"), which can
// drop a 10-bit picture to 8 bits; asking the encoder first is what
// prevents that.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zephrane {

// The bit depth of each format in the listing of "ffmpeg -pix_fmts": the
// deepest of its components ("yuv420p10le" 10, "nv12" 8). Pure.
std::map<std::string, int> parse_pixel_format_depths(std::string_view listing);

// The bit depth of each format in ffprobe's JSON answer to
// "-show_pixel_formats": the deepest of its components' bit_depth. ffmpeg
// 4.x lists no depths in "-pix_fmts"; ffprobe has said them since long
// before. Formats without components (hardware surfaces) are left out. Pure.
std::map<std::string, int> parse_probe_pixel_format_depths(std::string_view json_text);

// The formats in ffprobe's JSON answer to "-show_pixel_formats" whose
// pictures carry an alpha channel ("rgba", "yuva444p10le", "gbrap"), by the
// format's own alpha flag. Paletted formats are left out: ffmpeg flags pal8
// as one whose palette may hold alpha, and the 8-bit video of old AVI and
// QuickTime files is pal8 without any. Pure.
std::set<std::string> parse_probe_alpha_pixel_formats(std::string_view json_text);

// The formats after "Supported pixel formats:" in the help of one encoder
// ("ffmpeg -h encoder=NAME"); empty when it lists none. Pure.
std::vector<std::string> parse_supported_pixel_formats(std::string_view help);

// The bit depth of `pix_fmt` as ffmpeg's own table gives it ("ffmpeg
// -pix_fmts", else, where that lists no depths, ffprobe's), read once and
// read again when a format is missing from it; nullopt when ffmpeg cannot be asked
// or does not know the format. Any thread.
std::optional<int> pixel_format_depth(const std::string& pix_fmt);

// Whether the pictures of pixel format `pix_fmt` carry an alpha channel, as
// ffprobe's table of formats says (parse_probe_alpha_pixel_formats), read
// once; false for a format it does not know; nullopt when ffprobe cannot be
// asked. Any thread.
std::optional<bool> pixel_format_has_alpha(const std::string& pix_fmt);

// Whether ffmpeg's pixel format `pix_fmt` holds RGB pictures (rgb24, bgra,
// gbrp10le, pal8, x2rgb10le, bayer_rggb8, ...), by ffmpeg's naming of them.
// Pure.
bool is_rgb_pixel_format(std::string_view pix_fmt);

// Whether `pix_fmt` is YUV with chroma at half the width and half the height
// (yuv420p, yuvj420p, yuva420p10le, nv12, nv21, p010le, p016le, ...). Pure.
bool is_420_pixel_format(std::string_view pix_fmt);

// The pixel formats `encoder` takes, asked of ffmpeg once per encoder name and
// kept for the life of the program; an empty list when ffmpeg lists none for
// it (an encoder this ffmpeg lacks); nullopt when ffmpeg cannot be asked.
// Any thread.
std::optional<std::vector<std::string>> encoder_pixel_formats(const std::string& encoder);

// The sample rates after "Supported sample rates:" in the help of one
// encoder ("ffmpeg -h encoder=ac3": 48000 44100 32000); empty when it lists
// none, as an encoder that takes any rate (FLAC, PCM). Pure.
std::vector<int> parse_supported_sample_rates(std::string_view help);

// The sample rates `encoder` takes, from the same help as its pixel formats,
// asked once per encoder name for the life of the program; an empty list
// where it lists none; nullopt when ffmpeg cannot be asked. Any thread.
std::optional<std::vector<int>> encoder_sample_rates(const std::string& encoder);

// The pixel format in which `encoder` takes 10-bit pictures: yuv420p10le
// (libx265) or p010le (hevc_nvenc, hevc_qsv), whichever it lists first in that
// order; nullopt when it takes neither or ffmpeg cannot be asked. Any thread.
std::optional<std::string> ten_bit_pixel_format(const std::string& encoder);

}  // namespace zephrane
