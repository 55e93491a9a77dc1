/*
 * Decides whether the uids the kernel shows name distinct users. It sums the range counts in
 * /proc/self/uid_map and passes when they cover every uid. Otherwise it reads the overflow uid and
 * fails only when this process's effective uid equals it. numbers parses both files, and
 * mapped_users does the summing.
 */
#include "platform/linux/user_namespace.hpp"

#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/linux/proc_file.hpp"

namespace zv::platform {

namespace {

// The numbers of `text`, separated by blanks; nothing when anything else is in it.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view text) {
  std::vector<std::uint64_t> found;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    while (at != end && (*at == ' ' || *at == '\t' || *at == '\n')) ++at;
    // Empty or blank-only text yields an empty list, which mapped_users counts as zero users.
    if (at == end) return found;
    std::uint64_t number = 0;
    auto [next, error] = std::from_chars(at, end, number);
    // A sign or any other character fails here, e.g. "0 0 x" gives nothing.
    if (error != std::errc{}) return std::nullopt;
    found.push_back(number);
    at = next;
  }
}

ErrorText owners_blurred_text(uid_t uid) {
  return "the loopback peer check cannot tell users apart here: this process is uid " + std::to_string(uid) +
         ", the uid its user namespace shows for every user it does not map";
}

}  // namespace

std::optional<std::uint64_t> mapped_users(std::string_view uid_map) {
  // Lines of three: the first uid inside, the first outside, how many.
  const auto all = numbers(uid_map);
  if (!all || all->size() % 3 != 0) return std::nullopt;
  std::uint64_t total = 0;
  // Every third number is a range length. For example, "0 1000 1\n" gives 1, while "0 0
  // 4294967295" reaches every_user.
  for (std::size_t count = 2; count < all->size(); count += 3) total += (*all)[count];
  return total;
}

Result<void> owners_tell_users_apart() {
  const auto uid_map = read_proc_file("/proc/self/uid_map");
  if (!uid_map) return fail("cannot read /proc/self/uid_map");
  const auto mapped = mapped_users(*uid_map);
  if (!mapped) return fail("/proc/self/uid_map is not a user map: " + *uid_map);
  // A map covering every uid leaves no user unmapped, so the overflow file is never read.
  if (*mapped >= every_user) return {};
  const auto overflow_text = read_proc_file("/proc/sys/kernel/overflowuid");
  if (!overflow_text) return fail("cannot read /proc/sys/kernel/overflowuid");
  const auto overflow = numbers(*overflow_text);
  if (!overflow || overflow->size() != 1) return fail("/proc/sys/kernel/overflowuid holds no uid: " + *overflow_text);
  if (::geteuid() == overflow->front()) return fail(owners_blurred_text(::geteuid()));
  return {};
}

}  // namespace zv::platform
