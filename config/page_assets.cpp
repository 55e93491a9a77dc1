// Lookup in the embedded page table; every lookup decodes its stream anew.
#include "config/page_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace zv::config {

PageAssets::PageAssets(std::vector<AssetEntry> files, std::vector<HashSource> shared, std::vector<PageHashes> pages)
    : files_(std::move(files)), shared_(std::move(shared)), pages_(std::move(pages)) {}

namespace {

// The whole stream must decode and end exactly at its last byte; anything else gives nothing.
std::optional<std::string> decode(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  for (;;) {
    uint8_t buffer[16384];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

}  // namespace

std::optional<std::string> PageAssets::get(std::string_view path) const {
  for (const auto& file : files_)
    if (file.path == path) return decode(file.brotli);
  return std::nullopt;
}

std::vector<HashSource> PageAssets::hash_sources(std::string_view path) const {
  std::vector<HashSource> sources = shared_;
  for (const auto& page : pages_)
    if (page.path == path) sources.insert(sources.end(), page.sources.begin(), page.sources.end());
  return sources;
}

}  // namespace zv::config
