/*
 * Decodes a whole Brotli stream into a string by offering all the input at once and enlarging the
 * output until the decoder reports success. One decoder state carries the progress across the
 * rounds and is released on each way out.
 */
#include "assets/brotli_decode.hpp"

#include <brotli/decode.h>

#include <memory>

namespace quenra::assets {
namespace {

struct decoder_deleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using decoder_ptr = std::unique_ptr<BrotliDecoderState, decoder_deleter>;

} // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream, std::size_t size_hint) {
  decoder_ptr decoder{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
  if (!decoder) return std::nullopt;

  std::string out;
  // The buffer must not start empty, because doubling a size of zero would never make room.
  out.resize(size_hint > 0 ? size_hint : 4096);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Worked out anew each round, since the resize below may move the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // With a 4096-byte buffer and 96 bytes left over, 4000 have been written in total.
    written = out.size() - available_out;
    switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (available_in != 0) return std::nullopt; // trailing garbage
      out.resize(written);
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      out.resize(out.size() * 2);
      break;
    default: // an error, or input that ended before the stream did
      return std::nullopt;
    }
  }
}

} // namespace quenra::assets
