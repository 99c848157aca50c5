// The five provider adapters and their shared contract, for callers that use them all.
#pragma once

#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/gcp/gcp.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/cloud/vultr/vultr.hpp"
