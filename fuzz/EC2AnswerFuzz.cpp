// libFuzzer entry: the compute service's DescribeInstances answer (outside
// bytes). A read answer lists only instances with an identifier and a state;
// a refused one leaves the list empty with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "AWS/CloudCompute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<EC2Handler::InstanceDetails> instances;
  std::string error;
  const bool read = EC2Handler::ReadDescribeInstances(
      std::string(reinterpret_cast<const char*>(data), size), instances, error);
  if (read) {
    for (const EC2Handler::InstanceDetails& instance : instances)
      if (instance.instanceID.empty() || instance.instanceState.empty()) std::abort();
  } else if (!instances.empty() || error.empty()) {
    std::abort();
  }
  return 0;
}
