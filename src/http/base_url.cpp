// Trimming of a base URL before a path is joined to it.
#include "http/base_url.hpp"

namespace zv::http {

std::string trim_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

}  // namespace zv::http
