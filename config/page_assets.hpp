// The embedded page table: each page file as one Brotli stream, with the CSP hash sources.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::config {

struct HashSource {
  enum class Kind { script, style };
  Kind kind;
  std::string source;  // "'sha256-…'"
};

struct AssetEntry {
  std::string_view path;                 // "/index.html"
  std::span<const unsigned char> brotli;  // one complete stream
};

struct PageHashes {
  std::string_view path;
  std::vector<HashSource> sources;
};

class PageAssets {
 public:
  PageAssets(std::vector<AssetEntry> files, std::vector<HashSource> shared, std::vector<PageHashes> pages);

  // Decodes anew at every call; nullopt for an unknown path (compared byte for byte) or a
  // stream that does not decode.
  std::optional<std::string> get(std::string_view path) const;

  // The shared sources, then the page's own.
  std::vector<HashSource> hash_sources(std::string_view path) const;

  const std::vector<AssetEntry>& files() const { return files_; }

 private:
  std::vector<AssetEntry> files_;
  std::vector<HashSource> shared_;
  std::vector<PageHashes> pages_;
};

// The table the build generated from web/.
PageAssets embedded_page_assets();

}  // namespace zv::config
