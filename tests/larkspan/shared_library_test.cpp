// Opening the libraries the SDK loads at run time: a missing one is an error that says which
// Debian package to install, never a crash or a bare loader message.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "shared_library.hpp"

namespace {

TEST(SharedLibrary, MissingLibraryNamesThePackageToInstall) {
  auto opened = larkspan::openSharedLibrary({"liblarkspan-absent.so.7", "liblarkspan-older.so.6"},
                                            "libabsent", "libabsent7");
  ASSERT_FALSE(opened.has_value());
  // The loader's reason is for the first (current) name; the package comes last.
  EXPECT_EQ(opened.error().rfind("load libabsent: liblarkspan-absent.so.7: ", 0), 0u)
      << opened.error();
  EXPECT_NE(opened.error().find("cannot open shared object file"), std::string::npos)
      << opened.error();
  EXPECT_TRUE(opened.error().ends_with(" (install the Debian package libabsent7)"))
      << opened.error();
}

TEST(SharedLibrary, FallsBackToAnOlderName) {
  auto opened =
      larkspan::openSharedLibrary({"liblarkspan-absent.so.7", "libc.so.6"}, "libc", "libc6");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_NE(dlsym(*opened, "strlen"), nullptr);
}

}  // namespace
