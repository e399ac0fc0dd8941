#ifndef KORVEL_GPU_GPU_BUFFER_STORAGE_H_
#define KORVEL_GPU_GPU_BUFFER_STORAGE_H_

// Storages hold the pixels of a GPU buffer (a GL texture, a CPU image, ...)
// and offer views of given kinds through view providers. The process-wide
// registry records, per view-provider type, a factory that makes a new
// storage of a size and format, and per (view provider, existing storage
// type) a converter. Registrations happen at load and are never removed;
// the registry is thread-safe.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/type_id.h"
#include "korvel/gpu/gpu_buffer_format.h"

namespace korvel {

class GpuBuffer;

// Tag for choosing a view kind in overloads.
template <class... T>
struct types {};

namespace internal {

// The interface of a storage that offers views of type `ViewT`; specialised
// beside each view type.
template <class ViewT>
class ViewProvider;

class GpuBufferStorage {
 public:
  virtual ~GpuBufferStorage() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual GpuBufferFormat format() const = 0;
  virtual TypeId storage_type() const = 0;
  // This object as the storage type or view provider named by `to`, or null.
  virtual const void* down_cast(TypeId to) const = 0;
};

// Base of a storage type `T` that offers the views of `Providers`.
template <class T, class... Providers>
class GpuBufferStorageImpl : public GpuBufferStorage, public Providers... {
 public:
  static const std::vector<TypeId>& GetProviderTypes() {
    static const std::vector<TypeId>* provider_types =
        new std::vector<TypeId>{kTypeId<Providers>...};
    return *provider_types;
  }

  TypeId storage_type() const final { return kTypeId<T>; }
  const void* down_cast(TypeId to) const final {
    return DownCast(to, types<T, Providers...>{});
  }

 private:
  template <class U, class... Rest>
  const void* DownCast(TypeId to, types<U, Rest...>) const {
    if (to == kTypeId<U>) {
      return static_cast<const U*>(static_cast<const T*>(this));
    }
    return DownCast(to, types<Rest...>{});
  }
  const void* DownCast(TypeId, types<>) const { return nullptr; }
};

class RegistryToken {};

class GpuBufferStorageRegistry {
 public:
  using StorageFactory = std::function<std::shared_ptr<GpuBufferStorage>(
      int width, int height, GpuBufferFormat format)>;
  using StorageConverter = std::function<std::shared_ptr<GpuBufferStorage>(
      std::shared_ptr<GpuBufferStorage>)>;

  // The process-wide registry, empty when first used.
  static GpuBufferStorageRegistry& Get();

  // Stores `factory` under each provider type, replacing earlier ones.
  RegistryToken Register(StorageFactory factory,
                         const std::vector<TypeId>& provider_types);
  // Stores `converter` under each (provider type, source storage type).
  RegistryToken Register(StorageConverter converter,
                         const std::vector<TypeId>& provider_types,
                         TypeId source_storage_type);

  // Registers a factory making a `Storage` of the given size and format.
  template <class Storage>
  RegistryToken Register() {
    return Register(
        [](int width, int height, GpuBufferFormat format)
            -> std::shared_ptr<GpuBufferStorage> {
          return Storage::Create(width, height, format);
        },
        Storage::GetProviderTypes());
  }

  // Registers `convert` (a shared `From` to a shared `To`) as the way to get
  // the views of `To` from a `From` storage.
  template <class From, class To, class F>
  RegistryToken RegisterConverter(F&& convert) {
    return Register(
        [convert = std::forward<F>(convert)](
            std::shared_ptr<GpuBufferStorage> source)
            -> std::shared_ptr<GpuBufferStorage> {
          return convert(std::static_pointer_cast<From>(std::move(source)));
        },
        To::GetProviderTypes(), kTypeId<From>);
  }

  // The registered factory or converter, or an empty function.
  StorageFactory FactoryFor(TypeId provider_type) const;
  StorageConverter ConverterFor(TypeId provider_type,
                                TypeId source_storage_type) const;

 private:
  mutable absl::Mutex mutex_;
  absl::flat_hash_map<TypeId, StorageFactory> factories_
      ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<std::pair<TypeId, TypeId>, StorageConverter> converters_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_GPU_GPU_BUFFER_STORAGE_H_
