// Puts a test layer in front of one of the platform's services: the layer is made over the
// service now in the slot, takes its place, and is returned (valid until the slot is replaced,
// at the next Load() at the latest).
//
//   SpyFileSystem* spy = InstallLayer<SpyFileSystem>(Sys().fs);
#ifndef ZVMIG_COMMON_TESTING_INSTALL_LAYER_H_
#define ZVMIG_COMMON_TESTING_INSTALL_LAYER_H_

#include <memory>
#include <utility>

namespace zvmig::testing {

template <typename Layer, typename Service>
Layer* InstallLayer(std::unique_ptr<Service>& slot) {
  auto layer = std::make_unique<Layer>(std::move(slot));
  Layer* raw = layer.get();
  slot = std::move(layer);
  return raw;
}

}  // namespace zvmig::testing

#endif  // ZVMIG_COMMON_TESTING_INSTALL_LAYER_H_
