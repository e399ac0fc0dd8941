/*
 * Implements the process-wide storage registry. Factories are keyed by view-provider type and
 * converters by (provider type, source storage type). Writes and lookups take the same mutex. A
 * lookup that finds nothing returns an empty function, and registration returns an empty token so
 * it can run in a namespace-scope initializer.
 */
#include "korvel/gpu/gpu_buffer_storage.h"

namespace korvel::internal {

GpuBufferStorageRegistry& GpuBufferStorageRegistry::Get() {
  // A function-local static is built on first call whatever the static-init order of the
  // registering files. It is never deleted, so it stays usable during static destruction.
  static GpuBufferStorageRegistry* registry = new GpuBufferStorageRegistry;
  return *registry;
}

RegistryToken GpuBufferStorageRegistry::Register(
    StorageFactory factory, const std::vector<TypeId>& provider_types) {
  absl::MutexLock lock(&mutex_);
  for (TypeId provider_type : provider_types) {
    // Assignment, not emplace: the last registration for a provider type wins.
    factories_[provider_type] = factory;
  }
  return {};
}

RegistryToken GpuBufferStorageRegistry::Register(
    StorageConverter converter, const std::vector<TypeId>& provider_types,
    TypeId source_storage_type) {
  absl::MutexLock lock(&mutex_);
  for (TypeId provider_type : provider_types) {
    converters_[{provider_type, source_storage_type}] = converter;
  }
  return {};
}

GpuBufferStorageRegistry::StorageFactory GpuBufferStorageRegistry::FactoryFor(
    TypeId provider_type) const {
  absl::MutexLock lock(&mutex_);
  auto it = factories_.find(provider_type);
  // Returns a copy of the function, so the caller can invoke it after the lock is released.
  return it == factories_.end() ? StorageFactory() : it->second;
}

GpuBufferStorageRegistry::StorageConverter
GpuBufferStorageRegistry::ConverterFor(TypeId provider_type,
                                       TypeId source_storage_type) const {
  absl::MutexLock lock(&mutex_);
  auto it = converters_.find({provider_type, source_storage_type});
  return it == converters_.end() ? StorageConverter() : it->second;
}

}  // namespace korvel::internal
