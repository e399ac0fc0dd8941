// Loads the shared library as a camera host does, with dlopen, and drives it
// through the interface only.
#include <dlfcn.h>

#include <memory>

#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "gtest/gtest.h"

namespace {

using CreateFunction = std::unique_ptr<lumo::AutoFramingLumo> (*)();

// Each test loads the library afresh with RTLD_LOCAL, so its symbols stay out of the global
// namespace, and finds the factory by its exported symbol name.
class AutoFramingDlopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(AUTO_FRAMING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<CreateFunction>(
        dlsym(handle_, "_ZN4lumo15AutoFramingLumo6CreateEv"));
    ASSERT_NE(create_, nullptr) << dlerror();
  }
  // SetUp may stop at a failed ASSERT with no handle, so only a handle that was actually obtained
  // is closed.
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  CreateFunction create_ = nullptr;
};

TEST_F(AutoFramingDlopenTest, OnlyTheInterfaceIsVisible) {
  // The test expects no symbol of the implementation class to be exported, so a host can reach it
  // only through the interface.
  EXPECT_EQ(dlsym(handle_, "_ZN4lumo19AutoFramingLumoImplD0Ev"), nullptr);
}

TEST_F(AutoFramingDlopenTest, RefusesCallsBeforeInitialize) {
  std::unique_ptr<lumo::AutoFramingLumo> lumo = create_();
  ASSERT_NE(lumo, nullptr);
  // Zeroed pixels at the smallest allowed detection size; the calls below are refused before the
  // pixels are used.
  const uint8_t pixels[100 * 100] = {};
  EXPECT_FALSE(lumo->NotifyFrame(1));
  EXPECT_FALSE(lumo->ProcessFrame(1, pixels, 100));
  EXPECT_FALSE(lumo->SetTargetCropWindow(1, 0, 0, 9, 9));
  EXPECT_FALSE(lumo->Wait());
  // Default options have frame rate 0, so this Initialize is refused and the object stays
  // uninitialised.
  EXPECT_FALSE(
      lumo->Initialize(lumo::AutoFramingLumo::Options(), nullptr, nullptr));
}

TEST_F(AutoFramingDlopenTest, ClosingAndReopeningKeepsWorking) {
  // Unloads and reloads the library in the same process; TearDown then closes the new handle.
  ASSERT_EQ(dlclose(handle_), 0);
  handle_ = dlopen(AUTO_FRAMING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle_, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateFunction>(
      dlsym(handle_, "_ZN4lumo15AutoFramingLumo6CreateEv"));
  ASSERT_NE(create, nullptr);
  // The temporary object is destroyed at the end of this statement, before TearDown unloads the
  // library.
  EXPECT_FALSE(create()->Wait());
}

}  // namespace
