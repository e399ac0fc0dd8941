/*
 * Builds a client by name: looks up the creator registered under the options' client name, makes
 * an uninitialised client with it, and initialises that client with the same options.
 */
#include "albumen/vision/object_detection/mobile/client.h"

#include "base/logging.h"

namespace mobile_ssd {

std::unique_ptr<Client> Client::CreateFromOptions(const ClientOptions& options) {
  auto& registry = util_registration::internal::GetRegistry<ClientCreator>();
  const std::string& name = options.mobile_ssd_client_name();
  // An unknown name also logs every registered name, so the log shows the valid choices.
  if (!registry.Contains(name)) {
    LOG(ERROR) << name << " is not a registered client name. Registered clients are:";
    for (const std::string& registered : registry.GetNames()) {
      LOG(ERROR) << "Registered client: " << registered;
    }
    return nullptr;
  }
  auto& entry = registry.Lookup(name);
  entry.used = true;
  std::unique_ptr<Client> client =
      static_cast<ClientCreator*>(entry.object)->Create();
  // A client whose initialisation fails is destroyed here and never reaches the caller.
  if (absl::Status status = client->InitializeClient(options); !status.ok()) {
    LOG(ERROR) << "Error creating Client: " << status.message();
    return nullptr;
  }
  return client;
}

}  // namespace mobile_ssd
