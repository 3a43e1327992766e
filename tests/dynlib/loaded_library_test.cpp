// Libraries loaded on first use: found functions work, and whatever is
// missing (the library, or one function of it) is named in one line.
#include "dynlib/loaded_library.hpp"

#include <gtest/gtest.h>

namespace varnok {
namespace {

TEST(LoadedLibrary, FunctionsOfALoadedLibraryWork) {
  LoadedLibrary libm("libm.so.6");
  const auto fabs = libm.function<double(double)>("fabs");
  ASSERT_NE(fabs, nullptr) << libm.error();
  EXPECT_EQ(fabs(-2.5), 2.5);
  EXPECT_EQ(libm.error(), "");
}

TEST(LoadedLibrary, WhatIsMissingIsNamed) {
  LoadedLibrary absent("libvarnok-absent.so.1");
  EXPECT_EQ(absent.function<void()>("anything"), nullptr);
  EXPECT_NE(absent.error().find("libvarnok-absent.so.1"), std::string::npos) << absent.error();
  EXPECT_EQ(absent.error().find('\n'), std::string::npos);

  LoadedLibrary libm("libm.so.6");
  EXPECT_NE(libm.function<double(double)>("fabs"), nullptr);
  EXPECT_EQ(libm.function<void()>("varnok_no_such_function"), nullptr);
  EXPECT_NE(libm.error().find("varnok_no_such_function"), std::string::npos) << libm.error();
  // The first thing missing is the one reported.
  EXPECT_EQ(libm.function<void()>("varnok_another_one"), nullptr);
  EXPECT_EQ(libm.error().find("varnok_another_one"), std::string::npos) << libm.error();
}

}  // namespace
}  // namespace varnok
