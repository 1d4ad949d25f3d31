// Binding an optional library at run time and finding its functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace {

using namespace plat;

// Library names are appended to this directly, so the folder must end in a slash.
const std::string kDir = RZ_TEST_LIBRARY_DIR;

TEST(Dynlib, BindsLibraryAndCallsItsFunctions) {
    void* library = OpenLibrary((kDir + "rz_dynlib_sample.so").c_str());
    ASSERT_NE(library, nullptr);
    // The lookup gives an untyped pointer, so the cast must match the function's C signature
    // exactly; nothing checks it at run time.
    auto add = reinterpret_cast<int (*)(int, int)>(LibraryFunction(library, "sample_add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(40, 2), 42);
    auto name = reinterpret_cast<const char* (*)()>(LibraryFunction(library, "sample_name"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name(), "sample");
    // A name the library lacks, or a null name, gives null and leaves the library open for further
    // lookups.
    EXPECT_EQ(LibraryFunction(library, "sample_missing"), nullptr);
    EXPECT_EQ(LibraryFunction(library, nullptr), nullptr);
    CloseLibrary(library);
}

TEST(Dynlib, FindsLibraryThroughSearchPath) {
    // A name without a slash makes the loader search its own path, unlike the full paths in the
    // other tests.
    void* library = OpenLibrary("libm.so.6");
    ASSERT_NE(library, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(LibraryFunction(library, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    CloseLibrary(library);
}

TEST(Dynlib, AbsentOrUnbindableLibraryGivesNull) {
    EXPECT_EQ(OpenLibrary("rz_no_such_library_anywhere.so"), nullptr);
    EXPECT_EQ(OpenLibrary((kDir + "rz_no_such_library.so").c_str()), nullptr);
    EXPECT_EQ(OpenLibrary(""), nullptr);
    EXPECT_EQ(OpenLibrary(nullptr), nullptr);
    // Bound at once: a missing symbol refuses the library now, not at a call.
    EXPECT_EQ(OpenLibrary((kDir + "rz_dynlib_unresolved.so").c_str()), nullptr);
    EXPECT_EQ(LibraryFunction(nullptr, "cos"), nullptr);
    // Closing null has no result to check; the test passes if the call returns.
    CloseLibrary(nullptr);
}

}  // namespace
