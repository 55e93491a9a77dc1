/*
 * Tests how Windows credential error codes become a CredentialError kind and text, how a backend's
 * own message takes the place of the Windows name, and that SecretBytes runs its release callback
 * once.
 */
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

namespace zv::platform {
namespace {

// Code 1168 maps to not_found and 1312 to unreachable; every other code in these rows, 0 and the
// uint32 maximum included, maps to other. Known codes are named as Windows ERROR_ names, any other
// by its number, and the code is kept in the error unchanged.
TEST(CredentialErrorText, MapsWindowsCodes) {
  struct Row {
    std::uint32_t code;
    CredentialError::Kind kind;
    const char* text;
  };
  const Row rows[] = {
      {1168, CredentialError::Kind::not_found, "No matching entry found in secure storage"},
      {1312, CredentialError::Kind::unreachable,
       "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87, CredentialError::Kind::other, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, CredentialError::Kind::other, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {2202, CredentialError::Kind::other, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, CredentialError::Kind::other, "Platform secure storage failure: Windows error code 5"},
      {0, CredentialError::Kind::other, "Platform secure storage failure: Windows error code 0"},
      {4294967295u, CredentialError::Kind::other, "Platform secure storage failure: Windows error code 4294967295"},
  };
  for (const Row& row : rows) {
    CredentialError error = credential_error_from_windows(row.code);
    EXPECT_EQ(error.kind, row.kind) << row.code;
    EXPECT_EQ(error.code, row.code);
    EXPECT_EQ(credential_error_text(error), row.text) << row.code;
  }
  // windows_error_name names codes in the texts above; it also names 1168, whose not_found text
  // carries no name.
  EXPECT_EQ(windows_error_name(1168), "Windows ERROR_NOT_FOUND");
}

TEST(CredentialErrorText, PutsTheBackendsOwnMessageWhereWindowsPutsItsText) {
  // The third member, a message, takes the place of the Windows name in the text; the kind alone
  // picks the prefix, and the code 2 does not appear.
  CredentialError error{CredentialError::Kind::unreachable, 2, "Cannot autolaunch D-Bus without X11 $DISPLAY"};
  EXPECT_EQ(credential_error_text(error),
            "Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY");
  error.kind = CredentialError::Kind::other;
  EXPECT_EQ(credential_error_text(error),
            "Platform secure storage failure: Cannot autolaunch D-Bus without X11 $DISPLAY");
}

// Moving hands on the duty to release. The moved-from a and b run nothing when they are destroyed,
// and only c, the last holder, runs the callback once when the scope ends. Move assignment into an
// empty SecretBytes is covered too.
TEST(SecretBytes, ReleasesOnceWhenDroppedOrMovedFrom) {
  int released = 0;
  {
    SecretBytes a({1, 2, 3}, [&] { ++released; });
    SecretBytes b(std::move(a));
    EXPECT_EQ(b.bytes().size(), 3u);
    SecretBytes c;
    c = std::move(b);
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace zv::platform
