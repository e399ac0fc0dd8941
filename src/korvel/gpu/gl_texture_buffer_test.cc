/*
 * Tests the storage registry, storage down-casting and `GlTextureBuffer` against the fake GL. The
 * tests cover upload alignment, reader and writer ordering, deletion on the creating context,
 * readback to `ImageFrame`, and the fatal repeated `Updated`.
 */
#include "korvel/gpu/gl_texture_buffer.h"

#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/gpu/gpu_buffer.h"
#include "korvel/gpu/gpu_buffer_storage_image_frame.h"
#include "korvel/gpu/testing/fake_gl.h"

namespace korvel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using internal::GpuBufferStorageRegistry;
using internal::ViewProvider;
using testing::FakeGl;
using testing::ResetFakeGl;

class GlTextureBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFakeGl();
    auto context = GlContext::Create(EGL_NO_CONTEXT, true);
    ASSERT_TRUE(context.ok());
    context_ = *context;
  }

  // `Create` needs a current context, so it runs inside `Run` on `context_`, which waits for it.
  std::shared_ptr<GlTextureBuffer> MakeTexture(GpuBufferFormat format) {
    std::shared_ptr<GlTextureBuffer> texture;
    context_->Run([&] { texture = GlTextureBuffer::Create(4, 2, format); });
    return texture;
  }

  std::shared_ptr<GlContext> context_;
};

// These registrations come from the static initialisers in `gpu_buffer.cc` and
// `gl_texture_buffer.cc`.
TEST(GpuBufferStorageRegistryTest, LoadTimeRegistrations) {
  auto& registry = GpuBufferStorageRegistry::Get();
  EXPECT_TRUE(registry.FactoryFor(kTypeId<ViewProvider<GlTextureView>>));
  EXPECT_TRUE(registry.FactoryFor(kTypeId<ViewProvider<ImageFrame>>));
  EXPECT_TRUE(registry.ConverterFor(kTypeId<ViewProvider<ImageFrame>>,
                                    kTypeId<GlTextureBuffer>));
  EXPECT_TRUE(registry.ConverterFor(kTypeId<ViewProvider<GlTextureView>>,
                                    kTypeId<GpuBufferStorageImageFrame>));
  EXPECT_FALSE(registry.ConverterFor(kTypeId<ViewProvider<GlTextureView>>,
                                     kTypeId<GlTextureBuffer>));
}

TEST(GpuBufferStorageRegistryTest, LaterFactoryReplacesEarlier) {
  struct FakeView {};
  GpuBufferStorageRegistry registry;
  // Each factory ignores the width it is called with and uses its captured one, so the resulting
  // width shows which registration answered.
  auto make = [](int width) {
    return [width](int, int height, GpuBufferFormat format) {
      return std::make_shared<GpuBuffer::PlaceholderGpuBufferStorage>(
          width, height, format);
    };
  };
  registry.Register(make(1), {kTypeId<FakeView>});
  registry.Register(make(2), {kTypeId<FakeView>});
  // The width of 0 passed here is ignored; the result has width 2, from the second registration,
  // and height 3 passed through.
  auto storage = registry.FactoryFor(kTypeId<FakeView>)(
      0, 3, GpuBufferFormat::kGray8);
  EXPECT_EQ(storage->width(), 2);
  EXPECT_EQ(storage->height(), 3);
  EXPECT_EQ(storage->storage_type(),
            kTypeId<GpuBuffer::PlaceholderGpuBufferStorage>);
}

TEST(GlTextureBufferDownCastTest, FindsTheStorageAndItsProviders) {
  GpuBufferStorageImageFrame storage(2, 2, GpuBufferFormat::kGray8);
  const internal::GpuBufferStorage& base = storage;
  EXPECT_EQ(base.down_cast(kTypeId<GpuBufferStorageImageFrame>), &storage);
  EXPECT_EQ(base.down_cast(kTypeId<ViewProvider<ImageFrame>>),
            static_cast<const ViewProvider<ImageFrame>*>(&storage));
  // The storage does not derive from `GlTextureBuffer`, so the down-cast yields null.
  EXPECT_EQ(base.down_cast(kTypeId<GlTextureBuffer>), nullptr);
  EXPECT_EQ(storage.format(), GpuBufferFormat::kGray8);
}

TEST_F(GlTextureBufferTest, NoTextureWithoutACurrentContext) {
  // `context_` is not current on the test thread, so `Create` finds no context and returns null.
  EXPECT_EQ(GlTextureBuffer::Create(4, 4, GpuBufferFormat::kBgra32), nullptr);
}

TEST_F(GlTextureBufferTest, UploadAlignmentFollowsTheRowStride) {
  struct Case {
    int width_step;
    std::vector<GLint> pixel_stores;
  };
  // Three-byte pixels, width 3: rows of 9 bytes.
  for (const Case& c : {Case{12, {}}, Case{9, {1, 4}}, Case{10, {2, 4}},
                        Case{16, {8, 4}}, Case{11, {}}}) {
    FakeGl().unpack_alignments.clear();
    std::vector<uint8_t> pixels(c.width_step * 2);
    ImageFrame image;
    ASSERT_TRUE(image
                    .AdoptPixelData(ostrel::ImageFormat::SRGB, 3, 2,
                                    c.width_step, pixels.data(),
                                    ImageFrame::PixelDataDeleter::kNone)
                    .ok());
    std::unique_ptr<GlTextureBuffer> texture;
    context_->Run([&] { texture = GlTextureBuffer::Create(image); });
    ASSERT_NE(texture, nullptr) << c.width_step;
    EXPECT_EQ(texture->format(), GpuBufferFormat::kRgb24);
    EXPECT_THAT(FakeGl().unpack_alignments, ElementsAreArray(c.pixel_stores))
        << c.width_step;
  }
}

TEST_F(GlTextureBufferTest, ReadsAreRecordedOncePerContext) {
  auto other = GlContext::Create(EGL_NO_CONTEXT, true);
  ASSERT_TRUE(other.ok());
  std::shared_ptr<GlTextureBuffer> texture =
      MakeTexture(GpuBufferFormat::kBgra32);
  ASSERT_NE(texture, nullptr);
  auto read_on = [&](GlContext& context) {
    context.Run([&] {
      // Releasing the read view immediately records the read token.
      texture->GetReadView(types<GlTextureView>{}, nullptr, 0).Release();
    });
  };
  read_on(*context_);
  read_on(*context_);
  read_on(**other);
  FakeGl().gpu_waits = 0;
  // A writer waits for every recorded reader, one per context.
  context_->Run([&] {
    texture->GetWriteView(types<GlTextureView>{}, nullptr, 0).Release();
  });
  // Three reads on two contexts leave two reader entries, one per context. The fresh texture has
  // no producer sync, so only those two GPU waits occur.
  EXPECT_EQ(FakeGl().gpu_waits, 2);
  // The finished write is the next reader's producer sync.
  FakeGl().gpu_waits = 0;
  read_on(**other);
  // The write's `Reuse` emptied the reader set, so this read waits only on the producer token from
  // the released write view.
  EXPECT_EQ(FakeGl().gpu_waits, 1);
}

TEST_F(GlTextureBufferTest, TextureIsDeletedOnItsContext) {
  std::shared_ptr<GlTextureBuffer> texture =
      MakeTexture(GpuBufferFormat::kGray8);
  ASSERT_NE(texture, nullptr);
  const GLuint name = texture->name();
  // The destructor queues the deletion on `context_` without waiting; the empty `Run` afterwards
  // waits until that queue has run.
  texture.reset();
  context_->Run([] {});
  EXPECT_THAT(FakeGl().textures_deleted, Contains(name));
}

TEST_F(GlTextureBufferTest, ConvertsToAnImageOfItsFormat) {
  std::shared_ptr<GlTextureBuffer> texture =
      MakeTexture(GpuBufferFormat::kBgra32);
  auto storage = ConvertToImageFrame(texture);
  ASSERT_NE(storage, nullptr);
  // `kBgra32` maps to `SRGBA` and the image keeps the texture's 4×2 size.
  EXPECT_EQ(storage->image_frame()->Format(), ostrel::ImageFormat::SRGBA);
  EXPECT_EQ(storage->width(), 4);
  EXPECT_EQ(storage->height(), 2);
  // No image format for a one-channel red texture.
  EXPECT_EQ(ConvertToImageFrame(MakeTexture(GpuBufferFormat::kRed8)), nullptr);
}

TEST_F(GlTextureBufferTest, UpdatingWithoutReuseIsFatal) {
  std::shared_ptr<GlTextureBuffer> texture =
      MakeTexture(GpuBufferFormat::kGray8);
  // Accepted because a new texture has no producer sync.
  texture->Updated(context_->CreateSyncToken());
  // Made before the death test: its child has no GL runner thread.
  std::shared_ptr<GlSyncPoint> second_write = context_->CreateSyncToken();
  EXPECT_DEATH(texture->Updated(second_write),
               "Updated existing texture which had not been marked for reuse!");
}

}  // namespace
}  // namespace korvel
