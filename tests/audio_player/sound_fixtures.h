// Sound files made at test time with sox, ffmpeg and lame, and ALSA
// configurations whose default device writes what it plays to a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumisk::test {

inline bool run_tool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A sine of `seconds` at `rate` Hz, mono, peak `amplitude`, in the format
// that the extension of `path` names: .wav, .flac, .ogg (Vorbis) via sox;
// .mp3 via lame (with an ID3v2 tag when the name starts with "tagged"); .opus, .aiff, .oga (FLAC in Ogg) via ffmpeg.
inline void make_tone(const std::filesystem::path& path, int rate, double seconds, double amplitude = 0.8) {
  const std::string ext = path.extension().string();
  const std::string wav = path.string() + ".src.wav";
  ASSERT_TRUE(run_tool("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + wav + "' synth " +
                       std::to_string(seconds) + " sine 440 vol " + std::to_string(amplitude)))
      << "sox failed for " << path;
  std::string convert;
  if (ext == ".wav") {
    std::filesystem::rename(wav, path);
    return;
  } else if (ext == ".flac" || ext == ".ogg") {
    convert = "sox '" + wav + "' '" + path.string() + "'";
  } else if (ext == ".mp3") {
    // A file whose name starts with "tagged" gets an ID3v2 tag in front.
    const bool tagged = path.filename().string().starts_with("tagged");
    convert = std::string("lame --quiet ") + (tagged ? "--add-id3v2 --tt Tone " : "") + "'" + wav + "' '" +
              path.string() + "'";
  } else if (ext == ".opus") {
    convert = "ffmpeg -loglevel error -y -i '" + wav + "' -c:a libopus '" + path.string() + "'";
  } else if (ext == ".aiff") {
    convert = "ffmpeg -loglevel error -y -i '" + wav + "' '" + path.string() + "'";
  } else if (ext == ".oga") {
    convert = "ffmpeg -loglevel error -y -i '" + wav + "' -c:a flac -f ogg '" + path.string() + "'";
  } else {
    FAIL() << "no recipe for " << path;
  }
  ASSERT_TRUE(run_tool(convert)) << convert;
  std::filesystem::remove(wav);
}

// A WAV file with a header and no sample frames.
inline void make_empty_wav(const std::filesystem::path& path) {
  ASSERT_TRUE(run_tool("sox -n -r 8000 -c 1 -b 16 '" + path.string() + "' trim 0 0"));
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::int16_t> read_s16(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

inline int peak(const std::vector<std::int16_t>& samples) {
  int top = 0;
  for (auto s : samples) top = std::max(top, std::abs(static_cast<int>(s)));
  return top;
}

// An ALSA configuration, read after the system's own alsa.conf, whose
// default device converts to 16-bit little-endian and writes the raw
// samples to `out_pattern` ("%r" becomes the stream's rate) through a
// `file` PCM over `null`: nothing is paced, nothing is heard. In front of it
// `plug` takes any sample format; `linear` takes integer formats only.
enum class DeviceFront { Plug, Linear };
inline std::string file_sink_config(const std::filesystem::path& out_pattern, DeviceFront front = DeviceFront::Plug) {
  return std::string("pcm.!default {\n") + (front == DeviceFront::Plug ? "  type plug\n" : "  type linear\n") +
         "  slave { pcm \"lumisk_sink\" format S16_LE }\n"
         "}\n"
         "pcm.lumisk_sink {\n"
         "  type file\n"
         "  slave.pcm null\n"
         "  file \"" +
         out_pattern.string() +
         "\"\n"
         "  format raw\n"
         "}\n";
}

}  // namespace lumisk::test
