/*
 * A stub's label comes from its cloud's profile, else the cloud id itself.
 */
#include "internal/cloud/binding_stub.hpp"

namespace tarnwig::cloud {

std::string BindingStub::Label() const {
  const auto* profile = ProfileFor(cloud_);
  return profile ? profile->label : cloud_;
}

}  // namespace tarnwig::cloud
