#include "audio_player/sound_decoder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/shared_library.h"

namespace lumisk::audio {
namespace {

// The libsndfile functions the decoder calls. The library, and the codecs
// it needs, is opened on the first sound played.
#define SNDFILE_FUNCTIONS(X)     \
  X(open_fd, sf_open_fd)         \
  X(readf_float, sf_readf_float) \
  X(error, sf_error)             \
  X(strerror, sf_strerror)       \
  X(close, sf_close)
LUMISK_LIBRARY_TABLE(SndfileFunctions, "libsndfile", "libsndfile.so.1", SNDFILE_FUNCTIONS);
#undef SNDFILE_FUNCTIONS

const std::expected<SndfileFunctions, std::string>& sndfile() { return opened_library<SndfileFunctions>(); }

// More channels than any real sound file carries; bounds the block buffer.
constexpr int kMaxChannels = 32;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// libsndfile reads the content it finds, so a file recognised as one format
// could still be opened as another (an ID3 tag in front of a WAV, say);
// only the recognised format is played.
bool carries(const SF_INFO& info, SoundFormat format) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int minor = info.format & SF_FORMAT_SUBMASK;
  switch (format) {
    case SoundFormat::Wav:
      return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    case SoundFormat::Flac:
      return major == SF_FORMAT_FLAC;
    case SoundFormat::OggVorbis:
      return major == SF_FORMAT_OGG && minor == SF_FORMAT_VORBIS;
    case SoundFormat::Mp3:
      return major == SF_FORMAT_MPEG;
  }
  return false;
}

}  // namespace

std::expected<SoundDecoder, std::string> SoundDecoder::open(int fd, SoundFormat format, std::size_t offset) {
  // libsndfile takes the descriptor's position as the start of the sound.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto& sf = sndfile();
  if (!sf) return std::unexpected(sf.error());
  SF_INFO info{};
  std::unique_ptr<SNDFILE, Close> file(sf->open_fd(fd, SFM_READ, &info, SF_FALSE));
  if (!file) return std::unexpected(std::string(sf->strerror(nullptr)));
  if (!carries(info, format)) {
    return std::unexpected(fmt::format("the content is not a valid {} sound", format_name(format)));
  }
  if (info.channels < 1 || info.channels > kMaxChannels) {
    return std::unexpected(fmt::format("unsupported channel count {}", info.channels));
  }
  if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
    return std::unexpected(fmt::format("unsupported sample rate {}", info.samplerate));
  }
  return SoundDecoder(std::move(file), info);
}

// A decoder exists only once the library has been loaded.
void SoundDecoder::Close::operator()(SNDFILE* file) const { sndfile()->close(file); }

std::size_t SoundDecoder::read(std::span<float> out) {
  if (m_error) return 0;
  const auto& sf = *sndfile();
  const auto frames = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(m_info.channels));
  const sf_count_t got = sf.readf_float(m_file.get(), out.data(), frames);
  // A short read with the error set ends the sound there; the decoder is
  // not asked again, as it may not keep the error for a later call.
  if (got < frames && sf.error(m_file.get()) != SF_ERR_NO_ERROR) m_error = sf.strerror(m_file.get());
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace lumisk::audio
